// How far a read has got, for a progress bar while a large file opens, and a way to stop it: the
// codecs that decode in known steps (JPEG rows, TIFF tiles and strips) add the steps done to the
// calling thread's progress, and end their loop early when it asks them to stop.
#pragma once

#include <atomic>
#include <cstdint>

class CReadProgress {
public:
    // A new read of total steps begins (a read done again after a failed attempt starts over).
    void Begin(uint64_t total)
    {
        m_done.store(0, std::memory_order_relaxed);
        m_total.store(total, std::memory_order_relaxed);
    }
    void Add(uint64_t steps) { m_done.fetch_add(steps, std::memory_order_relaxed); }
    // 0..99 while reading (100 only once the caller says it is done); 0 before any total is known.
    int32_t Percent() const;
    void Stop() { m_stop.store(true, std::memory_order_relaxed); }
    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_done{0};
    std::atomic<uint64_t> m_total{0};
    std::atomic<bool> m_stop{false};
};

// The progress of reads on the calling thread; null when nobody watches.
CReadProgress* CurrentReadProgress();

// Makes progress the calling thread's for the guard's lifetime (a worker a codec hands rows to
// takes its caller's this way).
class CReportReadProgress {
public:
    explicit CReportReadProgress(CReadProgress* progress);
    ~CReportReadProgress();
    CReportReadProgress(const CReportReadProgress&) = delete;
    CReportReadProgress& operator=(const CReportReadProgress&) = delete;

private:
    CReadProgress* m_previous;
};
