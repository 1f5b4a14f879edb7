// Runs tasks on at most N threads at once. The first task to fail cancels the
// group's token, tasks not yet started are skipped, and wait() rethrows that
// first failure once every running task has returned.
//
//   platform::dispatch::BoundedTaskGroup group(4, callerToken);
//   for (auto& chunk : chunks)
//       group.add([&chunk](const platform::dispatch::CancellationToken& token) { decode(chunk, token); });
//   group.wait();
#pragma once

#include "platform/dispatch/CancellationToken.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {

class BoundedTaskGroup {
public:
    using Task = std::function<void(const CancellationToken&)>;

    // `maxConcurrent` below 1 counts as 1. Cancelling `parent` cancels the group.
    explicit BoundedTaskGroup(std::size_t maxConcurrent, const CancellationToken& parent = CancellationToken());
    // Cancels what has not finished and waits for the running tasks.
    ~BoundedTaskGroup();
    BoundedTaskGroup(const BoundedTaskGroup&) = delete;
    BoundedTaskGroup& operator=(const BoundedTaskGroup&) = delete;

    // Queues a task. Each task runs with the group's token, which is also its
    // thread's current token. A task added after cancellation never runs.
    void add(Task task);

    // Waits for every added task; rethrows the first failure. When no task
    // failed but cancellation skipped some, throws CancellationError.
    void wait();

    // The group's token: cancelled on the first failure, by the parent, or by
    // cancel().
    const CancellationToken& token() const noexcept { return token_; }
    void cancel() const noexcept { token_.cancel(); }

private:
    void work();
    void joinWorkers();

    std::size_t maxConcurrent_;
    CancellationToken token_;
    CancellationToken::Registration parentLink_;
    std::mutex mutex_;
    std::deque<Task> pending_;
    std::size_t activeWorkers_ = 0;
    std::vector<std::thread> workers_;
    std::exception_ptr firstError_;
    bool skippedAny_ = false;
};

}  // namespace platform::dispatch
