/*
 * Runs queued tasks on threads started on demand: add() starts one while fewer than the limit are
 * active, and each drains the shared queue, then exits. One mutex guards the queue, worker count
 * and outcome, but tasks run outside it. Failures and skips surface in wait(), after the joins.
 */
#include "platform/dispatch/BoundedTaskGroup.h"

#include <algorithm>
#include <utility>

namespace platform::dispatch {

BoundedTaskGroup::BoundedTaskGroup(std::size_t maxConcurrent, const CancellationToken& parent)
    : maxConcurrent_(std::max<std::size_t>(maxConcurrent, 1)),
      parentLink_(parent.onCancel([token = token_] { token.cancel(); })) {}

BoundedTaskGroup::~BoundedTaskGroup() {
    token_.cancel();
    joinWorkers();
}

void BoundedTaskGroup::add(Task task) {
    std::lock_guard lock(mutex_);
    if (token_.isCancelled()) {
        skippedAny_ = true;
        return;
    }
    pending_.push_back(std::move(task));
    if (activeWorkers_ < maxConcurrent_) {
        ++activeWorkers_;
        workers_.emplace_back([this] { work(); });
    }
}

void BoundedTaskGroup::wait() {
    joinWorkers();
    std::lock_guard lock(mutex_);
    // Checked before the skips, since a failure cancels the token and so can cause them.
    if (firstError_) std::rethrow_exception(firstError_);
    if (skippedAny_) throw CancellationError();
}

void BoundedTaskGroup::work() {
    CancellationScope scope(token_);
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
        Task task = std::move(pending_.front());
        pending_.pop_front();
        // Once cancelled, the loop empties the queue without running anything.
        if (token_.isCancelled()) {
            skippedAny_ = true;
            continue;
        }
        lock.unlock();
        std::exception_ptr failure;
        try {
            task(token_);
        } catch (...) {
            failure = std::current_exception();
        }
        // The task and whatever it captured go before the lock is retaken.
        task = nullptr;
        lock.lock();
        if (failure && !firstError_) {
            firstError_ = failure;
            token_.cancel();
        }
    }
    // Still under the lock that saw the queue empty, so add() never counts on a worker about to
    // exit.
    --activeWorkers_;
}

void BoundedTaskGroup::joinWorkers() {
    // Workers may be added while we join (a task adding more work), so take
    // them out in batches until none is left.
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(workers_);
        }
        if (batch.empty()) return;
        // Joined without the lock, which workers need to finish.
        for (auto& worker : batch) worker.join();
    }
}

}  // namespace platform::dispatch
