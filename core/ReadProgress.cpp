/*
 * Computes a read's percentage and keeps a per-thread pointer to the current progress, which
 * nested guards swap and restore.
 */
#include "ReadProgress.h"

namespace {

thread_local CReadProgress* t_progress = nullptr;

} // namespace

int32_t CReadProgress::Percent() const
{
    const uint64_t total = m_total.load(std::memory_order_relaxed);
    const uint64_t done = m_done.load(std::memory_order_relaxed);
    if (total == 0)
        return 0;
    if (done >= total)
        return 99;
    return int32_t(done * 100 / total);
}

CReadProgress* CurrentReadProgress() { return t_progress; }

CReportReadProgress::CReportReadProgress(CReadProgress* progress) : m_previous(t_progress) { t_progress = progress; }

// Guards must end in reverse order, on the thread that made them.
CReportReadProgress::~CReportReadProgress() { t_progress = m_previous; }
