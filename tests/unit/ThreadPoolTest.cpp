// The shared worker pool and the row loops built on it: every item done exactly once whatever
// number of threads takes part, callers on several threads at once, tasks that ask the pool for
// help, and failures inside a task reported instead of escaping.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/ThreadPool.h"
#include "processing/RowParallel.h"

namespace {

// A job over items 0 .. count - 1 shared out by a counter: each run takes items until none are
// left and records which thread did each one.
struct CountedJob {
    explicit CountedJob(size_t count) : done(count), owner(count) {}
    std::atomic<size_t> next{0};
    std::vector<std::atomic<int>> done;
    std::vector<std::thread::id> owner;
    void operator()()
    {
        for (size_t i = next.fetch_add(1); i < done.size(); i = next.fetch_add(1)) {
            done[i].fetch_add(1);
            owner[i] = std::this_thread::get_id();
        }
    }
    bool EachOnce() const
    {
        for (const auto& d : done)
            if (d.load() != 1)
                return false;
        return true;
    }
};

TEST(ThreadPool, EveryItemIsDoneOnceWhateverTheNumberOfRuns)
{
    for (unsigned threads : {0u, 1u, 3u})
        for (unsigned runs : {0u, 1u, 2u, 4u, 64u}) {
            CThreadPool pool(threads);
            EXPECT_EQ(pool.Width(), threads + 1);
            CountedJob job(5000);
            EXPECT_TRUE(pool.Run(runs, job));
            EXPECT_TRUE(job.EachOnce()) << threads << " threads, " << runs << " runs";
        }
}

TEST(ThreadPool, SharedPoolFollowsTheUsableProcessors)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(UsableProcessors(), unsigned(CPU_COUNT(&set)));
    EXPECT_EQ(CThreadPool::Shared().Width(), UsableProcessors());
    // Kept to one processor (as taskset does), the program counts one.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned pinned = UsableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(&CThreadPool::Shared(), &CThreadPool::Shared());
}

TEST(ThreadPool, SeveralCallersAtOnceAllFinish)
{
    // Two documents' operations and the drawing thread, many times over: more jobs than pool
    // threads, so some callers find every thread busy and work alone.
    CThreadPool pool(2);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; c++)
        callers.emplace_back([&] {
            for (int round = 0; round < 200; round++) {
                CountedJob job(size_t(50 + round));
                if (!pool.Run(3, job) || !job.EachOnce())
                    wrong++;
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ThreadPool, TaskThatAsksForHelpWorksAlone)
{
    CThreadPool pool(2);
    std::atomic<int> outerRuns{0};
    std::atomic<int> innerOnOtherThread{0};
    std::atomic<int> innerIncomplete{0};
    auto outer = [&] {
        outerRuns++;
        CountedJob inner(300);
        if (!pool.Run(3, inner) || !inner.EachOnce())
            innerIncomplete++;
        for (const std::thread::id& id : inner.owner)
            if (id != std::this_thread::get_id())
                innerOnOtherThread++;
    };
    EXPECT_TRUE(pool.Run(3, outer));
    EXPECT_GE(outerRuns.load(), 1);
    EXPECT_EQ(innerIncomplete.load(), 0);
    EXPECT_EQ(innerOnOtherThread.load(), 0);
}

TEST(ThreadPool, FailureInARunIsReportedAndThePoolStaysUsable)
{
    struct Case {
        const char* what;
        bool onCaller; // the calling thread's run fails, or a pool thread's
    };
    for (const Case& c : {Case{"caller", true}, Case{"pool thread", false}}) {
        CThreadPool pool(1);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> helperRan{false};
        std::atomic<bool> callerWaits{true};
        auto failing = [&] {
            const bool isCaller = std::this_thread::get_id() == caller;
            if (!isCaller) {
                helperRan = true;
                callerWaits = false;
            } else {
                // Give the pool thread time to take its run, so both runs really happen.
                for (int i = 0; i < 2000 && callerWaits; i++)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (isCaller == c.onCaller)
                throw std::bad_alloc();
        };
        EXPECT_FALSE(pool.Run(2, failing)) << c.what;
        if (!c.onCaller && !helperRan)
            GTEST_SKIP() << "the pool thread did not take its run in time";
        CountedJob after(1000);
        EXPECT_TRUE(pool.Run(2, after));
        EXPECT_TRUE(after.EachOnce());
    }
    CThreadPool pool(1);
    auto other = [] { throw std::runtime_error("not an allocation failure"); };
    EXPECT_FALSE(pool.Run(2, other));
}

// ---- the row loops ----

TEST(RowParallel, ForBandsCoversEveryRowOnce)
{
    for (int32_t height : {0, 1, 2, 3, 17, 1000}) {
        for (uint64_t work : {uint64_t(1), uint64_t(1) << 20}) {
            std::vector<std::atomic<int>> hits(size_t(std::max(height, 1)));
            EXPECT_TRUE(rowparallel::ForBands(height, work, [&](int32_t y0, int32_t y1) {
                for (int32_t y = y0; y < y1; y++)
                    hits[size_t(y)]++;
            }));
            for (int32_t y = 0; y < height; y++)
                ASSERT_EQ(hits[size_t(y)].load(), 1) << "height " << height << " row " << y;
        }
    }
}

TEST(RowParallel, RunRowsGivesTheSerialResultAndHonoursEscape)
{
    const int32_t height = 2000;
    const uint64_t work = uint64_t(1) << 20; // enough for every thread to take part
    std::vector<uint64_t> serial(static_cast<size_t>(height)), shared(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; y++)
        serial[size_t(y)] = uint64_t(y) * 2654435761u % 1000003;
    ImageInfo info;
    std::atomic<int> workers{0};
    EXPECT_TRUE(rowparallel::RunRows(info, height, work, [&] {
        workers++;
        return [&](int32_t y) { shared[size_t(y)] = uint64_t(y) * 2654435761u % 1000003; };
    }));
    EXPECT_EQ(shared, serial);
    EXPECT_GE(workers.load(), 1);

    // A stop requested inside row 500: rows already running end, no other row starts.
    ImageInfo stopping;
    std::vector<std::atomic<int>> done(static_cast<size_t>(height));
    EXPECT_TRUE(rowparallel::RunRows(stopping, height, work, [&] {
        return [&](int32_t y) {
            done[size_t(y)] = 1;
            if (y == 500)
                stopping.escape = 1;
        };
    }));
    int32_t count = 0;
    for (int32_t y = 0; y < height; y++)
        count += done[size_t(y)].load();
    EXPECT_EQ(done[500].load(), 1);
    // Other threads may be inside their current chunk of rows when the stop arrives.
    EXPECT_LE(count, 501 + int32_t(CThreadPool::Shared().Width()) * rowparallel::kChunkRows);
    EXPECT_LE(stopping.progress.load(), 100);
}

TEST(RowParallel, AllocationFailureInAWorkerIsReported)
{
    ImageInfo info;
    std::atomic<int> made{0};
    const bool ok = rowparallel::RunRows(info, 1000, uint64_t(1) << 20, [&] {
        if (made++ == 0)
            throw std::bad_alloc();
        return [](int32_t) {};
    });
    EXPECT_FALSE(ok);
}

} // namespace
