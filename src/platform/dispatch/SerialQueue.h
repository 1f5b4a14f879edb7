// A serial queue: one worker thread runs submitted work one item at a time, in
// submission order. Destroying the queue runs what was already submitted
// (including work that work submits meanwhile) and then stops the worker;
// a queue must not be destroyed by its own work.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace platform::dispatch {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const noexcept { return label_; }

    // Queues `work` and returns at once. An exception escaping `work` has no
    // one to go to and is dropped; the queue keeps running.
    void async(std::function<void()> work);

    // Runs `work` on the queue after everything queued before it and returns
    // its result, or rethrows what it threw. Called from the queue's own
    // worker, it runs `work` in place instead of waiting for itself forever.
    template <class Work>
    std::invoke_result_t<Work> sync(Work&& work);

    // True on the queue's worker thread.
    bool isCurrent() const noexcept;

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

template <class Work>
std::invoke_result_t<Work> SerialQueue::sync(Work&& work) {
    if (isCurrent()) return std::forward<Work>(work)();
    using Result = std::invoke_result_t<Work>;
    // The packaged task lives on this stack until the future is ready, so the
    // queue may hold a plain reference to it.
    std::packaged_task<Result()> task(std::forward<Work>(work));
    std::future<Result> result = task.get_future();
    async([&task] { task(); });
    return result.get();
}

}  // namespace platform::dispatch
