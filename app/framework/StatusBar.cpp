/*
 * Keeps its labels in one vector whose index is the pane number: the constructor adds pane 0, and
 * SetIndicators appends the fixed panes after it.
 */
#include "StatusBar.h"

#include <QLabel>

CStatusBar::CStatusBar(QWidget* parent) : QStatusBar(parent)
{
    auto* first = new QLabel(this);
    // A label's minimum width otherwise follows its text, so a long message could widen the
    // window.
    first->setMinimumWidth(1);
    addWidget(first, 1);
    m_panes.push_back(first);
}

void CStatusBar::SetIndicators(const std::vector<QString>& indicators)
{
    for (const QString& indicator : indicators) {
        auto* pane = new QLabel(this);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pane->setAlignment(Qt::AlignCenter);
        const int margins = 2 * pane->frameWidth() + 8;
        pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(indicator) + margins);
        addPermanentWidget(pane);
        m_panes.push_back(pane);
    }
}

void CStatusBar::SetPaneText(int pane, const QString& text, bool update)
{
    if (pane < 0 || pane >= GetCount())
        return;
    m_panes[size_t(pane)]->setText(text);
    // Shows the text even while a long task keeps the event loop waiting.
    if (update)
        m_panes[size_t(pane)]->repaint();
}

QString CStatusBar::GetPaneText(int pane) const
{
    return pane >= 0 && pane < GetCount() ? m_panes[size_t(pane)]->text() : QString();
}
