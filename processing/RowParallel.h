// Row scheduling shared by the processing code: independent rows are shared out among the
// calling thread and the program's pool threads (core/ThreadPool.h), and long operations keep the
// image's progress and escape fields meaningful while they do.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/DibImage.h"
#include "core/HugePages.h"
#include "core/ThreadPool.h"

namespace rowparallel {

// Below this much work (bytes or pixels touched) a second thread costs more than it saves.
constexpr uint64_t kMinParallelWork = uint64_t(1) << 17;
// Rows handed to a thread at a time by RunRows: small enough for an even share, large enough
// that the shared counter is not contended.
constexpr int32_t kChunkRows = 16;

inline int ThreadsFor(int32_t height, uint64_t workPerRow)
{
    if (height < 2 || uint64_t(height) * workPerRow < kMinParallelWork)
        return 1;
    return int(std::min<int64_t>(height, CThreadPool::Shared().Width()));
}

// Runs task on the calling thread and on up to threads - 1 pool threads at once; task shares out
// its work itself. Returns false when any run of task failed by throwing (an allocation
// failure); nothing escapes.
template <typename Task> bool RunOnThreads(int threads, Task& task)
{
    return CThreadPool::Shared().Run(unsigned(std::max(threads, 1)), task);
}

// Calls body(y0, y1) for bands of rows that together cover 0 .. height - 1. For operations that
// report no progress and cannot be stopped.
template <typename Body> bool ForBands(int32_t height, uint64_t workPerRow, Body&& body)
{
    if (height <= 0)
        return true;
    const int threads = ThreadsFor(height, workPerRow);
    std::atomic<int> nextBand{0};
    auto task = [&] {
        for (int band = nextBand.fetch_add(1); band < threads; band = nextBand.fetch_add(1)) {
            int32_t y0 = int32_t(int64_t(height) * band / threads);
            int32_t y1 = int32_t(int64_t(height) * (band + 1) / threads);
            body(y0, y1);
        }
    };
    return RunOnThreads(threads, task);
}

// The row loop of a long operation. Rows are handed out in increasing order, a few at a time;
// before each row y, progress := y * 100 / height, and no row starts once escape is nonzero.
// makeWorker() is called once per run of the task and returns the callable that processes one
// row, so each thread owns its scratch buffers. Returns false when a thread failed to allocate.
template <typename MakeWorker> bool RunRows(ImageInfo& info, int32_t height, uint64_t workPerRow, MakeWorker&& makeWorker)
{
    if (height <= 0)
        return true;
    const int threads = ThreadsFor(height, workPerRow);
    std::atomic<int32_t> nextRow{0};
    std::atomic<bool> stopped{false};
    auto task = [&] {
        auto worker = makeWorker();
        for (;;) {
            int32_t y0 = nextRow.fetch_add(kChunkRows);
            if (y0 >= height)
                return;
            int32_t y1 = std::min(height, y0 + kChunkRows);
            for (int32_t y = y0; y < y1; y++) {
                if (stopped.load(std::memory_order_relaxed))
                    return;
                info.progress = int32_t(int64_t(y) * 100 / height);
                if (info.escape != 0) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
                worker(y);
            }
        }
    };
    return RunOnThreads(threads, task);
}

// Huge pages for a large new working image (see core/HugePages.h).
inline void PreferHugePages(uint8_t* block, size_t bytes) { ::PreferHugePages(block, bytes); }

// Copies the running operation's progress and stop request into the working image just before
// it replaces the image, so that a stop request made while the result was being built is not
// lost with the rest of the image's settings.
inline void CarryRunState(const CDibImage& from, CDibImage& to)
{
    to.info.progress = from.info.progress.load();
    to.info.escape = from.info.escape.load();
}

} // namespace rowparallel
