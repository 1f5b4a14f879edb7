#include "platform/dispatch/WorkerThreads.h"

#include "platform/dispatch/UnlockedRun.h"

#include <pthread.h>

#include <utility>

namespace platform::dispatch {

WorkerThreads::WorkerThreads(std::string label) : shared_(std::make_shared<Shared>()) {
    shared_->label = std::move(label);
}

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    // No thread is added from here on: work submitted by work is run by the
    // worker that submitted it, which only ends once nothing is pending.
    for (std::thread& thread : threads_) {
        // Destroyed from a worker's own work: that worker cannot wait for
        // itself, and returns to the queue it shares once this is done.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void WorkerThreads::async(std::function<void()> work) {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.push_back(std::move(work));
    if (shared_->pending.size() <= shared_->idle || shared_->stopping) {
        shared_->wake.notify_one();
        return;
    }
    threads_.emplace_back([shared = shared_] { run(shared); });
}

std::size_t WorkerThreads::threadCount() {
    std::lock_guard lock(shared_->mutex);
    return threads_.size();
}

void WorkerThreads::run(const std::shared_ptr<Shared>& shared) {
    ::pthread_setname_np(::pthread_self(), shared->label.substr(0, 15).c_str());
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->pending.empty(); });
        --shared->idle;
        if (shared->pending.empty()) return;  // stopping, and everything has run
        std::function<void()> work = std::move(shared->pending.front());
        shared->pending.pop_front();
        // What `work` held may be the last hold on these threads' owner.
        runUnlocked(lock, std::move(work));
    }
}

}  // namespace platform::dispatch
