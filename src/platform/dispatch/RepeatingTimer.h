// A repeating timer whose handler runs on a serial queue: the first tick one
// interval after start(), then one every interval. Ticks never pile up: while
// one is waiting on the queue, the next is skipped.
//
//   platform::dispatch::SerialQueue queue("com.example.watchdog");
//   platform::dispatch::RepeatingTimer timer(queue, std::chrono::seconds(120), [] { check(); });
//   timer.start();
//   ...
//   timer.cancel();   // from any thread, also from inside the handler
#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace platform::dispatch {

class RepeatingTimer {
public:
    // `leeway` is accepted for callers that state one; ticks are not batched.
    // `queue` must outlive the timer.
    RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds interval, std::function<void()> handler,
                   std::chrono::nanoseconds leeway = std::chrono::nanoseconds::zero());
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starts the ticks. Does nothing when already started or cancelled.
    void start();

    // Stops the ticks for good; safe from any thread and from the handler.
    // Called from outside the queue, it returns only once no handler is
    // running, so the handler's captures may be released right after.
    void cancel();

    bool isCancelled() const;

private:
    struct State;
    static void runClock(std::shared_ptr<State> state);
    static void runTick(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
