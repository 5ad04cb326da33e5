/*
 * Hands application events to the manager while a source is enabled, and stops those that the
 * source claims.
 */
#include "TwainEventFilter.h"

#include <QCoreApplication>
#include <QEvent>

#include "TwainManager.h"

CTwainEventFilter::CTwainEventFilter(CTwainManager& manager, QObject* parent) : QObject(parent), m_manager(manager)
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
}

CTwainEventFilter::~CTwainEventFilter()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool CTwainEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (m_bOffering || !m_manager.IsSourceEnabled())
        return false;
    // The record lives on the stack, so neither the manager nor the source may keep its address
    // after ProcessMessage returns.
    TwainEventRecord record;
    record.type = int32_t(event->type());
    record.receiver = watched;
    record.event = event;
    m_bOffering = true;
    const bool claimed = m_manager.ProcessMessage(&record);
    m_bOffering = false;
    return claimed;
}
