/*
 * Times an action from two steady-clock readings: StartTiming stores the first, and StopTiming
 * takes the second and publishes the difference in seconds through an atomic.
 */
#include "app/operations/Timing.h"

#include <chrono>

uint64_t CTiming::ReadCounter()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

float CTiming::ElapsedSeconds(uint64_t start, uint64_t end, uint64_t frequency)
{
    if (frequency == 0)
        return -1.0f;
    // Readings 4294967290 and 4294967306 keep the low parts 4294967290 and 10, whose unsigned
    // difference is 16 ticks.
    const uint32_t ticks = uint32_t(end) - uint32_t(start);
    return float(double(ticks) / double(frequency));
}

void CTiming::StartTiming() { m_counterStart.store(ReadCounter(), std::memory_order_relaxed); }

void CTiming::StopTiming()
{
    const uint64_t end = ReadCounter();
    m_fElapsed.store(ElapsedSeconds(m_counterStart.load(std::memory_order_relaxed), end, kCounterFrequency),
                     std::memory_order_relaxed);
}
