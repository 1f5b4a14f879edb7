/*
 * Tests a timer that runs its handler on a serial queue at a fixed interval, from start() until it
 * is cancelled or destroyed. The handlers report to a TickCounter, which lets a test block until
 * enough ticks have come. To show that no more ticks come, a test sleeps over many intervals and
 * then calls sync() with an empty job: the queue works in order, so ticks queued earlier have run
 * by the time it returns.
 */
#include "platform/dispatch/RepeatingTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

using platform::dispatch::RepeatingTimer;
using platform::dispatch::SerialQueue;
using namespace std::chrono_literals;

// Counts ticks and lets a test wait (with a generous bound) for a count.
struct TickCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;

    void tick() {
        {
            std::lock_guard lock(mutex);
            ++ticks;
        }
        // Notifying after the lock is released lets a woken waiter take the mutex at once.
        changed.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex);
        // The test is for at least count, as the timer may tick again before the waiter wakes; the
        // result is false if 30 seconds pass first.
        return changed.wait_for(lock, 30s, [&] { return ticks >= count; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return ticks;
    }
};

TEST(RepeatingTimer, TicksRepeatedlyOnItsQueue) {
    SerialQueue queue("test.timer");
    TickCounter counter;
    std::atomic<bool> offQueue{false};
    // Declared last and so destroyed first, while the queue, counter and flag its handler refers
    // to still exist.
    RepeatingTimer timer(queue, 1ms, [&] {
        if (!queue.isCurrent()) offQueue = true;
        counter.tick();
    });
    timer.start();
    timer.start();  // a second start changes nothing
    ASSERT_TRUE(counter.waitFor(5));
    EXPECT_FALSE(offQueue);
}

TEST(RepeatingTimer, NoTickBeforeOneIntervalOrWithoutStart) {
    SerialQueue queue("test.timer.first");
    TickCounter counter;
    // An hour-long interval shows up a timer that ticks as soon as it is started, and the 1 ms
    // timer below one that ticks without being started.
    RepeatingTimer started(queue, 1h, [&] { counter.tick(); });
    started.start();
    RepeatingTimer neverStarted(queue, 1ms, [&] { counter.tick(); });
    std::this_thread::sleep_for(20ms);
    queue.sync([] {});
    EXPECT_EQ(counter.count(), 0);
}

TEST(RepeatingTimer, CancelFromOutsideWaitsForTheRunningHandlerAndEndsTicks) {
    SerialQueue queue("test.timer.cancel");
    TickCounter counter;
    std::atomic<bool> inHandler{false};
    RepeatingTimer timer(queue, 1ms, [&] {
        inHandler = true;
        // Keeps the handler busy for longer than the interval, so that cancel() is likely to
        // arrive while one is running.
        std::this_thread::sleep_for(5ms);
        counter.tick();
        inHandler = false;
    });
    timer.start();
    ASSERT_TRUE(counter.waitFor(2));
    timer.cancel();
    EXPECT_FALSE(inHandler);
    EXPECT_TRUE(timer.isCancelled());
    const int atCancel = counter.count();
    std::this_thread::sleep_for(20ms);
    queue.sync([] {});
    EXPECT_EQ(counter.count(), atCancel);
}

TEST(RepeatingTimer, CancelFromInsideTheHandlerStopsAfterThatTick) {
    SerialQueue queue("test.timer.self-cancel");
    TickCounter counter;
    // The handler captures this pointer by reference, so it must exist before the timer is made;
    // it is filled before start(), hence before a tick can use it.
    std::unique_ptr<RepeatingTimer> timer;
    timer = std::make_unique<RepeatingTimer>(queue, 1ms, [&] {
        counter.tick();
        timer->cancel();  // must not wait for itself
    });
    timer->start();
    ASSERT_TRUE(counter.waitFor(1));
    std::this_thread::sleep_for(20ms);
    queue.sync([] {});
    EXPECT_EQ(counter.count(), 1);
}

TEST(RepeatingTimer, StartAfterCancelDoesNothing) {
    SerialQueue queue("test.timer.dead");
    TickCounter counter;
    RepeatingTimer timer(queue, 1ms, [&] { counter.tick(); });
    timer.cancel();
    timer.start();
    std::this_thread::sleep_for(20ms);
    queue.sync([] {});
    EXPECT_EQ(counter.count(), 0);
}

TEST(RepeatingTimer, AFailingHandlerKeepsTheTimerTicking) {
    SerialQueue queue("test.timer.throws");
    TickCounter counter;
    RepeatingTimer timer(queue, 1ms, [&] {
        counter.tick();
        throw std::runtime_error("tick failed");
    });
    timer.start();
    // Each tick throws after counting, so reaching 3 means that at least two exceptions stopped
    // neither the timer nor the queue.
    EXPECT_TRUE(counter.waitFor(3));
}

TEST(RepeatingTimer, ATickQueuedBehindBusyWorkDoesNotRunAfterTheTimerIsGone) {
    SerialQueue queue("test.timer.gone");
    std::atomic<int> ticks{0};
    std::mutex gate;
    std::unique_lock blocked(gate);
    queue.async([&] { std::lock_guard wait(gate); });  // holds the queue until released
    {
        // The destructor runs while the queue is still blocked, so it must not wait for the queued
        // ticks: the gate opens only after this block.
        RepeatingTimer timer(queue, 1ms, [&] { ++ticks; });
        timer.start();
        std::this_thread::sleep_for(20ms);  // ticks pile up behind the blocked queue
    }
    blocked.unlock();
    queue.sync([] {});
    EXPECT_EQ(ticks.load(), 0);
}

}  // namespace
