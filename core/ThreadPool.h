// One small set of worker threads for the row-parallel loops of drawing and of the processing
// code, so that no loop starts threads of its own. The pool has one thread fewer than the
// program may run on at once (the processors of its CPU affinity, as taskset or a container
// sets it): the thread that asks for help always works too.
//
// A job is one task run on several threads at once; the task shares out its work itself (a
// counter of rows or bands), so it gives the same result whether one run or many take part.
// When the pool's threads are busy with other jobs, the caller's own run does all the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// The processors this process may run on (at least 1).
unsigned UsableProcessors();

class CThreadPool {
public:
    // The program's pool, started on first use and joined when the program ends.
    static CThreadPool& Shared();

    explicit CThreadPool(unsigned threads);
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;
    ~CThreadPool();

    // Runs that a job can have at most: the caller and the pool's threads, at least 1.
    unsigned Width() const { return unsigned(workers.size()) + 1; }

    // Runs task on the calling thread and on up to runs - 1 idle pool threads at the same time,
    // and returns when every run has ended. Called from inside a task it runs the task on the
    // calling thread alone, so no task ever waits for the pool. Returns false when a run ended
    // by throwing (an allocation failure); nothing escapes.
    template <typename Task> bool Run(unsigned runs, Task& task) noexcept
    {
        return RunJob(runs, [](void* t) { (*static_cast<Task*>(t))(); }, &task);
    }

private:
    struct Job {
        void (*call)(void*) = nullptr;
        void* context = nullptr;
        unsigned open = 0;    // runs no pool thread has taken yet
        unsigned running = 0; // runs on pool threads that have not ended
        bool failed = false;
    };

    bool RunJob(unsigned runs, void (*call)(void*), void* context) noexcept;
    static bool Invoke(const Job& job) noexcept;
    void Serve();
    void Withdraw(Job& job);

    std::mutex mutex;
    std::condition_variable wake;     // a job was posted, or the pool stops
    std::condition_variable finished; // a run on a pool thread ended
    std::vector<Job*> queue;          // jobs with open runs, oldest first
    std::vector<std::thread> workers;
    bool stopping = false;
};
