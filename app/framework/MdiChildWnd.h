// An MDI child window holding one view. Closing it detaches the view from its document, which
// closes the document when that was its last view.
#pragma once

#include <QMdiSubWindow>

#include "CmdTarget.h"

class CView;

class CMDIChildWnd : public QMdiSubWindow, public CCmdTarget {
    Q_OBJECT
public:
    explicit CMDIChildWnd(QWidget* parent = nullptr);

    void SetView(CView* view);
    CView* GetActiveView() const { return m_pView; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CView* m_pView = nullptr;
};
