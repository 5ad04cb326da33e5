#include "ThreadPool.h"

#include <algorithm>
#include <sched.h>
#include <system_error>

namespace {

// Set while this thread runs a task (pool threads always): a task that asks the pool for help
// does the work itself instead of waiting on threads that may all be waiting too.
thread_local bool insideTask = false;

struct TaskScope {
    bool saved = insideTask;
    TaskScope() { insideTask = true; }
    ~TaskScope() { insideTask = saved; }
};

} // namespace

unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

CThreadPool& CThreadPool::Shared()
{
    static CThreadPool pool(UsableProcessors() - 1);
    return pool;
}

CThreadPool::CThreadPool(unsigned threads)
{
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; i++) {
        try {
            workers.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            break; // the system gives no more threads: the pool makes do with those it has
        }
    }
}

CThreadPool::~CThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers)
        t.join();
}

bool CThreadPool::Invoke(const Job& job) noexcept
{
    TaskScope scope;
    try {
        job.call(job.context);
        return true;
    } catch (...) {
        return false;
    }
}

void CThreadPool::Serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        Job& job = *queue.front();
        if (--job.open == 0)
            queue.erase(queue.begin());
        job.running++;
        lock.unlock();
        const bool ok = Invoke(job);
        lock.lock();
        job.failed = job.failed || !ok;
        if (--job.running == 0)
            finished.notify_all();
    }
}

void CThreadPool::Withdraw(Job& job)
{
    if (job.open == 0)
        return;
    queue.erase(std::find(queue.begin(), queue.end(), &job));
    job.open = 0;
}

bool CThreadPool::RunJob(unsigned runs, void (*call)(void*), void* context) noexcept
{
    Job job;
    job.call = call;
    job.context = context;
    const unsigned helpers = std::min<unsigned>(runs > 0 ? runs - 1 : 0, unsigned(workers.size()));
    if (helpers == 0 || insideTask)
        return Invoke(job);
    try {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping) {
            lock.unlock();
            return Invoke(job);
        }
        queue.push_back(&job);
        job.open = helpers;
    } catch (...) {
        return Invoke(job); // no room to post the job: the caller works alone
    }
    if (helpers == 1)
        wake.notify_one();
    else
        wake.notify_all();

    const bool ok = Invoke(job);

    // Runs no pool thread took are not wanted any more: the caller's run has done their share.
    std::unique_lock<std::mutex> lock(mutex);
    Withdraw(job);
    finished.wait(lock, [&job] { return job.running == 0; });
    return ok && !job.failed;
}
