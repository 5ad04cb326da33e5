/*
 * Hosts one view in a subwindow that deletes itself once closed.
 */
#include "MdiChildWnd.h"

#include <QCloseEvent>

#include "Document.h"
#include "View.h"

CMDIChildWnd::CMDIChildWnd(QWidget* parent) : QMdiSubWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void CMDIChildWnd::SetView(CView* view)
{
    m_pView = view;
    setWidget(view);
}

void CMDIChildWnd::closeEvent(QCloseEvent* event)
{
    QMdiSubWindow::closeEvent(event);
    // A refused close leaves the window open, so its view must stay attached.
    if (!event->isAccepted() || !m_pView)
        return;
    if (CDocument* doc = m_pView->GetDocument())
        doc->RemoveView(m_pView);
}
