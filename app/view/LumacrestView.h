// The view of a document's image: a hatched background moving with the scroll, the picture
// zoomed or stretched on top, painted through an off-screen buffer of the exposed area only;
// the mapping of view points to image points. It follows its document's signals and tells what
// the user does (the pointer readout, a picked point, the context menu, printing) by signals of
// its own, which the document and the main frame act on.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include "app/framework/View.h"

class QPrinter;
class CLumacrestDoc;

class CLumacrestView : public CScrollView {
    Q_OBJECT
public:
    explicit CLumacrestView(QWidget* parent = nullptr);

    CLumacrestDoc* GetDocument() const;

    void OnUpdate(CView* sender, long hint) override;
    void OnInitialUpdate() override;
    void OnDocumentAttached() override;

    // The image point under a point of the view's client area (y counted from the top).
    QPoint ClientToImage(QPoint point) const;
    // What the status bar's pane 0 shows for the pointer at a client point: the pixel's
    // position, index and colour, or a single blank outside the picture.
    QString ReadoutText(QPoint point) const;
    // Paints the client rectangle clip into buffer (Format_RGB32, clip's size).
    void PaintInto(QImage& buffer, const QRect& clip) const;

    // Prints the picture at its physical size on one page (also used by print preview).
    void PrintTo(QPrinter* printer) const;

signals:
    // What status-bar pane 0 shows for the pointer (see ReadoutText).
    void ReadoutChanged(const QString& text);
    // A left click at an image point (y from the top).
    void PointPicked(QPoint point);
    void ContextMenuRequested(const QPoint& globalPos);
    // File > Print (with its dialog or directly) and Print Preview.
    void PrintRequested(bool withDialog);
    void PrintPreviewRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void RegisterCommands();
    // A print command runs on the whole picture, never on a preview of it.
    bool PictureReady() const;
    void FitFrame(QSize total);

    // The off-screen buffer of paintEvent, kept between paints.
    QImage m_buffer;
};

// The cross-hatch of the background: diagonal lines 8 pixels apart in both directions, at
// logical (scrolled) position (x, y).
constexpr bool IsHatchPixel(int x, int y) { return (x & 7) == (y & 7) || ((x + y) & 7) == 7; }
