#include "platform/coreml/mil/ThreadPool.h"

#include "platform/sysinfo/HostProbe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

namespace coreml::mil {
namespace {

thread_local int tThreadBudget = 1;

// How long an idle worker watches for the next job before it sleeps.
constexpr std::chrono::microseconds kSpin{200};

// Far more than any machine this runs on; keeps a silly configured count from
// starting thousands of threads.
constexpr int kMaxWorkers = 255;

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

int availableCores() { return platform::sysinfo::HostProbe::usableProcessorCount(); }

int resolvedThreadCount(int requested) { return requested > 0 ? requested : availableCores(); }

struct ThreadPool::Job {
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    int64_t count = 0;
    int64_t parts = 0;
    int64_t helpers = 0;   // workers that may still join; guarded by the pool's mutex
    std::atomic<int64_t> next{0};
    std::mutex mutex;
    std::condition_variable finishedAll;
    std::atomic<int64_t> finished{0};   // raised under mutex; read without it while the caller watches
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
        if (job.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.parts) job.finishedAll.notify_all();
    }
}

// The first queued job with pieces left that still takes a helper; drops
// exhausted jobs on the way. Called with mutex_ held.
std::shared_ptr<ThreadPool::Job> ThreadPool::claimJob() {
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->exhausted()) {
            it = queue_.erase(it);
            continue;
        }
        if ((*it)->helpers > 0) {
            --(*it)->helpers;
            return *it;
        }
        ++it;
    }
    return nullptr;
}

// A model runs its ops back to back, each a parallel loop: a worker that has
// just finished watches for the next job for a moment before it sleeps, since
// waking a sleeping thread takes longer than many of those loops last.
bool ThreadPool::awaitPosted(uint64_t seen) const {
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (int round = 0;; ++round) {
        if (posted_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_relaxed)) return true;
        if (round % 64 == 63) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::yield();
        }
        cpuRelax();
    }
}

// The caller usually runs out of pieces moments before the workers finish
// theirs: it watches for the last one briefly before it sleeps, since being
// woken takes longer than most of those moments.
void ThreadPool::awaitPieces(Job& job) {
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (int round = 0; job.finished.load(std::memory_order_acquire) < job.parts; ++round) {
        if (round % 64 == 63 && std::chrono::steady_clock::now() >= deadline) {
            std::unique_lock lock(job.mutex);
            job.finishedAll.wait(lock, [&] { return job.finished.load(std::memory_order_acquire) == job.parts; });
            return;
        }
        cpuRelax();
    }
}

void ThreadPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (std::shared_ptr<Job> job = claimJob()) {
            lock.unlock();
            runPieces(*job);
            job.reset();
            lock.lock();
            continue;
        }
        const uint64_t seen = posted_.load(std::memory_order_relaxed);
        if (watching_ < wantedWatchers_) {
            ++watching_;
            lock.unlock();
            const bool fresh = awaitPosted(seen);
            lock.lock();
            --watching_;
            if (fresh) continue;
        }
        wake_.wait(lock, [&] { return stopping_ || posted_.load(std::memory_order_relaxed) != seen; });
    }
}

void ThreadPool::parallelFor(int64_t count, int64_t parts, const std::function<void(int64_t, int64_t)>& body,
                             int64_t threads) {
    parts = std::min(parts, count);
    threads = threads > 0 ? std::min(threads, parts) : parts;
    if (threads > 1) ensureWorkers(static_cast<int>(std::min<int64_t>(threads - 1, kMaxWorkers)));
    if (parts <= 1 || threads <= 1 || workerCount() == 0) {
        if (count <= 0) return;
        ScopedThreadBudget serial(1);
        body(0, count);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->parts = parts;
    job->helpers = threads - 1;
    int64_t sleepersToWake = 0;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
        posted_.fetch_add(1, std::memory_order_release);
        wantedWatchers_ = job->helpers;
        sleepersToWake = std::max<int64_t>(0, job->helpers - watching_);
    }
    // Watching workers see the job by themselves; sleepers are woken only as
    // far as the job still lacks helpers.
    for (int64_t woken = 0; woken < sleepersToWake; ++woken) wake_.notify_one();
    runPieces(*job);
    awaitPieces(*job);
    {
        std::lock_guard lock(mutex_);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
    }
    if (job->error) std::rethrow_exception(job->error);
}

int currentThreadBudget() { return tThreadBudget; }

ScopedThreadBudget::ScopedThreadBudget(int threads) : previous_(tThreadBudget) { tThreadBudget = std::max(1, threads); }

ScopedThreadBudget::~ScopedThreadBudget() { tThreadBudget = previous_; }

void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body,
                 int64_t piecesPerThread) {
    if (count <= 0) return;
    grain = std::max<int64_t>(1, grain);
    const int64_t budget = currentThreadBudget();
    const int64_t parts = std::min<int64_t>(budget * std::max<int64_t>(1, piecesPerThread), (count + grain - 1) / grain);
    if (parts <= 1 || budget <= 1) {
        body(0, count);
        return;
    }
    ThreadPool::shared().parallelFor(count, parts, body, budget);
}

}  // namespace coreml::mil
