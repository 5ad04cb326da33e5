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

// The content moves as a whole (the hatch moves with it): the pixels that stay in view are moved
// and only the strip that came into view is painted.
void CScrollView::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }

void CScrollView::UpdateScrollBars()
{
    // The page is the area inside the border less the scroll bars the content needs; asking the
    // viewport would count scroll bars that are about to go.
    const QSize room = contentsRect().size();
    const int barWidth = verticalScrollBar()->sizeHint().width();
    const int barHeight = horizontalScrollBar()->sizeHint().height();
    bool needH = m_totalSize.width() > room.width();
    bool needV = m_totalSize.height() > room.height();
    if (needH && !needV)
        needV = m_totalSize.height() > room.height() - barHeight;
    if (needV && !needH)
        needH = m_totalSize.width() > room.width() - barWidth;
    const QSize page(std::max(1, room.width() - (needV ? barWidth : 0)),
                     std::max(1, room.height() - (needH ? barHeight : 0)));
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, m_totalSize.width() - page.width()));
    v->setRange(0, std::max(0, m_totalSize.height() - page.height()));
    h->setPageStep(page.width());
    v->setPageStep(page.height());
    h->setSingleStep(std::max(1, m_totalSize.width() / 100));
    v->setSingleStep(std::max(1, m_totalSize.height() / 100));
}
