#include "View.h"

#include <algorithm>
#include <QScrollBar>

#include "Document.h"
#include "MdiChildWnd.h"

CView::CView(QWidget* parent) : QAbstractScrollArea(parent) {}

CView::~CView()
{
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

CMDIChildWnd* CView::GetParentFrame() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CMDIChildWnd*>(w))
            return frame;
    return nullptr;
}

void CView::OnUpdate(CView*, long) { viewport()->update(); }

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0); }

CScrollView::CScrollView(QWidget* parent) : CView(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CScrollView::SetScrollSizes(QSize total)
{
    m_totalSize = QSize(std::max(0, total.width()), std::max(0, total.height()));
    UpdateScrollBars();
}

QPoint CScrollView::GetScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CScrollView::ScrollToPosition(QPoint position)
{
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

void CScrollView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CScrollView::scrollContentsBy(int, int) { viewport()->update(); }

void CScrollView::UpdateScrollBars()
{
    // Two passes: a scroll bar that appears takes room from the other direction.
    for (int pass = 0; pass < 2; pass++) {
        const QSize page = viewport()->size();
        QScrollBar* h = horizontalScrollBar();
        QScrollBar* v = verticalScrollBar();
        h->setRange(0, std::max(0, m_totalSize.width() - page.width()));
        v->setRange(0, std::max(0, m_totalSize.height() - page.height()));
        h->setPageStep(std::max(1, page.width()));
        v->setPageStep(std::max(1, page.height()));
        h->setSingleStep(std::max(1, m_totalSize.width() / 100));
        v->setSingleStep(std::max(1, m_totalSize.height() / 100));
    }
}
