/*
 * Callers append work under mutex_ and wake the single worker, which takes items from the front
 * and runs each with the mutex released. Destruction sets stopping_ and joins; the worker leaves
 * its loop only when pending_ is empty too, so the backlog runs first.
 */
#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/UnlockedRun.h"

#include <utility>

namespace platform::dispatch {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    // Started in the body, when the members run() uses are already constructed.
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

bool SerialQueue::isCurrent() const noexcept { return worker_.get_id() == std::this_thread::get_id(); }

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, and everything has run
        std::function<void()> work = std::move(pending_.front());
        pending_.pop_front();
        runUnlocked(lock, std::move(work));
    }
}

}  // namespace platform::dispatch
