#include "platform/dispatch/RepeatingTimer.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::dispatch {

// Shared by the timer, its clock thread and the ticks waiting on the queue, so
// a tick that runs after the timer is gone finds it cancelled.
struct RepeatingTimer::State {
    SerialQueue& queue;
    std::chrono::nanoseconds interval;
    std::function<void()> handler;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool cancelled = false;
    bool tickQueued = false;
    bool handlerRunning = false;
    std::thread clock;

    State(SerialQueue& queue, std::chrono::nanoseconds interval, std::function<void()> handler)
        : queue(queue), interval(interval), handler(std::move(handler)) {}
};

// Posts a tick every interval until cancelled. Deadlines advance from the
// start time, so a slow handler does not make the timer drift.
void RepeatingTimer::runClock(std::shared_ptr<State> state) {
    auto deadline = std::chrono::steady_clock::now() + state->interval;
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->changed.wait_until(lock, deadline, [&] { return state->cancelled; })) return;
        if (!state->tickQueued) {
            state->tickQueued = true;
            state->queue.async([state] { runTick(state); });
        }
        deadline += state->interval;
        const auto now = std::chrono::steady_clock::now();
        if (deadline < now) {
            // Missed ticks are skipped, not fired in a burst.
            deadline = now + state->interval;
        }
    }
}

void RepeatingTimer::runTick(const std::shared_ptr<State>& state) {
    {
        std::lock_guard lock(state->mutex);
        state->tickQueued = false;
        if (state->cancelled) return;
        state->handlerRunning = true;
    }
    try {
        state->handler();
    } catch (...) {
        // A failing tick must not stop the queue or the timer.
    }
    {
        std::lock_guard lock(state->mutex);
        state->handlerRunning = false;
    }
    state->changed.notify_all();
}

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds interval, std::function<void()> handler,
                               std::chrono::nanoseconds /*leeway*/)
    : state_(std::make_shared<State>(queue, interval > std::chrono::nanoseconds::zero() ? interval
                                                                                           : std::chrono::nanoseconds(1),
                                     std::move(handler))) {}

RepeatingTimer::~RepeatingTimer() {
    cancel();
    std::thread clock;
    {
        std::lock_guard lock(state_->mutex);
        clock = std::move(state_->clock);
    }
    if (clock.joinable()) clock.join();
}

void RepeatingTimer::start() {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->cancelled) return;
    state_->started = true;
    state_->clock = std::thread(runClock, state_);
}

void RepeatingTimer::cancel() {
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
    if (state_->queue.isCurrent()) return;  // the running handler is our caller
    state_->changed.wait(lock, [&] { return !state_->handlerRunning; });
}

bool RepeatingTimer::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace platform::dispatch
