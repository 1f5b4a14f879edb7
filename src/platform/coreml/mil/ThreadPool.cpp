#include "platform/coreml/mil/ThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

namespace coreml::mil {
namespace {

thread_local int tThreadBudget = 1;

// Far more than any machine this runs on; keeps a silly configured count from
// starting thousands of threads.
constexpr int kMaxWorkers = 255;

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int resolvedThreadCount(int requested) { return requested > 0 ? requested : availableCores(); }

struct ThreadPool::Job {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t parts = 0;
    std::atomic<int64_t> next{0};
    std::mutex mutex;
    std::condition_variable finishedAll;
    int64_t finished = 0;
    std::exception_ptr error;

    bool exhausted() const { return next.load(std::memory_order_relaxed) >= parts; }
};

ThreadPool::ThreadPool(Starter starter) : starter_(starter ? std::move(starter) : Starter(startThread)) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool;
    return pool;
}

int ThreadPool::workerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(workers_.size());
}

bool ThreadPool::startFailed() const {
    std::lock_guard lock(mutex_);
    return startFailed_;
}

void ThreadPool::ensureWorkers(int wanted) {
    wanted = std::min(wanted, kMaxWorkers);
    std::lock_guard lock(mutex_);
    while (static_cast<int>(workers_.size()) < wanted && !startFailed_) {
        try {
            workers_.push_back(starter_([this] { workerLoop(); }));
        } catch (const std::exception& error) {
            startFailed_ = true;
            std::fprintf(stderr, "coreml: cannot start inference threads (%s); running on %zu worker threads\n",
                         error.what(), workers_.size());
        }
    }
}

void ThreadPool::runPieces(Job& job) {
    for (;;) {
        const int64_t piece = job.next.fetch_add(1, std::memory_order_relaxed);
        if (piece >= job.parts) return;
        const int64_t begin = job.count * piece / job.parts;
        const int64_t end = job.count * (piece + 1) / job.parts;
        std::exception_ptr error;
        try {
            ScopedThreadBudget serial(1);
            (*job.body)(begin, end);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(job.mutex);
        if (error && !job.error) job.error = error;
        if (++job.finished == job.parts) job.finishedAll.notify_all();
    }
}

void ThreadPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::shared_ptr<Job> job = queue_.front();
        if (job->exhausted()) {
            queue_.erase(queue_.begin());
            continue;
        }
        lock.unlock();
        runPieces(*job);
        lock.lock();
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t parts, const std::function<void(int64_t, int64_t)>& body) {
    parts = std::min(parts, count);
    if (parts > 1) ensureWorkers(static_cast<int>(std::min<int64_t>(parts - 1, kMaxWorkers)));
    if (parts <= 1 || workerCount() == 0) {
        if (count <= 0) return;
        ScopedThreadBudget serial(1);
        body(0, count);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->parts = parts;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
    }
    wake_.notify_all();
    runPieces(*job);
    {
        std::unique_lock lock(job->mutex);
        job->finishedAll.wait(lock, [&] { return job->finished == job->parts; });
    }
    {
        std::lock_guard lock(mutex_);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
    }
    if (job->error) std::rethrow_exception(job->error);
}

int currentThreadBudget() { return tThreadBudget; }

ScopedThreadBudget::ScopedThreadBudget(int threads) : previous_(tThreadBudget) { tThreadBudget = std::max(1, threads); }

ScopedThreadBudget::~ScopedThreadBudget() { tThreadBudget = previous_; }

void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(1, grain);
    const int64_t parts = std::min<int64_t>(currentThreadBudget(), (count + grain - 1) / grain);
    if (parts <= 1) {
        body(0, count);
        return;
    }
    ThreadPool::shared().parallelFor(count, parts, body);
}

}  // namespace coreml::mil
