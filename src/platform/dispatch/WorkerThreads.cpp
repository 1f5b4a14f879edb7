#include "platform/dispatch/WorkerThreads.h"

#include <pthread.h>

#include <utility>

namespace platform::dispatch {

WorkerThreads::WorkerThreads(std::string label) : label_(std::move(label)) {}

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // No thread is added from here on: work submitted by work is run by the
    // worker that submitted it, which only ends once nothing is pending.
    for (std::thread& thread : threads_) thread.join();
}

void WorkerThreads::async(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    if (pending_.size() <= idle_ || stopping_) {
        wake_.notify_one();
        return;
    }
    threads_.emplace_back([this] { run(); });
}

std::size_t WorkerThreads::threadCount() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerThreads::run() {
    ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        --idle_;
        if (pending_.empty()) return;  // stopping, and everything has run
        std::function<void()> work = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            // Nowhere to deliver it; the worker must keep serving later work.
        }
        // Whatever `work` held goes before the next wait, not with the next job.
        work = nullptr;
        lock.lock();
    }
}

}  // namespace platform::dispatch
