// A view of a document: a scrolling window inside a child frame that paints the document and
// receives its update hints. CScrollView adds the scroll sizes and position.
#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QSize>

#include "CmdTarget.h"

class CDocument;
class CMDIChildWnd;

class CView : public QAbstractScrollArea, public CCmdTarget {
    Q_OBJECT
public:
    explicit CView(QWidget* parent = nullptr);
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    CMDIChildWnd* GetParentFrame() const;

    // Called by the document's UpdateAllViews.
    virtual void OnUpdate(CView* sender, long hint);
    // Called once when the frame has been shown for the first time.
    virtual void OnInitialUpdate();
    // Called when the view joins a document (AddView): the place to connect to its signals.
    virtual void OnDocumentAttached() {}

private:
    friend class CDocument;
    CDocument* m_pDocument = nullptr;
};

class CScrollView : public CView {
    Q_OBJECT
public:
    explicit CScrollView(QWidget* parent = nullptr);

    // The size of the scrolled content in device pixels; (0, 0) turns scrolling off.
    void SetScrollSizes(QSize total);
    QSize GetTotalSize() const { return m_totalSize; }
    QPoint GetScrollPosition() const;
    void ScrollToPosition(QPoint position);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdateScrollBars();

    QSize m_totalSize{0, 0};
};
