/*
 * Keeps one thread asleep on a condition variable until a job arrives, runs the job with the mutex
 * released, then publishes its error and clears busy_. Owner and thread exchange the job, token
 * and flags under that mutex. Each start needs a wait or cancelAndWait before the next one,
 * because start overwrites the job, the token and any stored error.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronLookAheadWorker.h"

#include <utility>

namespace velora {

NemotronLookAheadWorker::~NemotronLookAheadWorker() {
    cancelAndWait();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void NemotronLookAheadWorker::start(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        token_ = platform::dispatch::CancellationToken();
        job_ = std::move(job);
        busy_ = true;
        error_ = nullptr;
    }
    changed_.notify_all();
}

void NemotronLookAheadWorker::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    // The exchange empties error_, so a second wait returns normally instead of throwing the same
    // error again.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void NemotronLookAheadWorker::cancelAndWait() noexcept {
    std::unique_lock lock(mutex_);
    if (busy_) token_.cancel();
    changed_.wait(lock, [this] { return !busy_; });
    error_ = nullptr;
}

bool NemotronLookAheadWorker::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void NemotronLookAheadWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || job_; });
        // Waking without a job means stopping_ is set; a job still queued would run before the
        // thread ends.
        if (!job_) return;
        std::function<void()> job = std::move(job_);
        // A moved-from std::function has an unspecified state; without this reset the wait above
        // could see a job again.
        job_ = nullptr;
        const platform::dispatch::CancellationToken token = token_;
        lock.unlock();
        std::exception_ptr error;
        {
            const platform::dispatch::CancellationScope scope(token);
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
        }
        // What the job captured goes before its owner hears it has ended.
        job = nullptr;
        lock.lock();
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace velora
