/*
 * Keeps one observer per thread; nested guards save the outer observer and must end in reverse
 * order.
 */
#include "RowsObserver.h"

namespace {

thread_local CRowsObserver* t_observer = nullptr;

} // namespace

CRowsObserver* CurrentRowsObserver()
{
    return t_observer;
}

CObserveRows::CObserveRows(CRowsObserver* observer) : m_previous(t_observer)
{
    t_observer = observer;
}

CObserveRows::~CObserveRows()
{
    t_observer = m_previous;
}
