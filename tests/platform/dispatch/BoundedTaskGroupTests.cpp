/*
 * Exercises a task group that runs added callables side by side up to a limit and hands them its
 * cancellation token. Results reach the tests through atomics captured by reference, and wait() is
 * the point where the counts are settled and a task's failure or a CancellationError comes out. A
 * failing task, a cancelled parent token or the group's destruction cancels that token; a running
 * task then has to notice it by itself, while a queued one is skipped.
 */
#include "platform/dispatch/BoundedTaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using platform::dispatch::BoundedTaskGroup;
using platform::dispatch::CancellationError;
using platform::dispatch::CancellationToken;
using namespace std::chrono_literals;

// Spins until `flag` is set, so a test acts only once a task is running.
void waitUntil(const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::yield();
}

TEST(BoundedTaskGroup, RunsEveryTaskWithAtMostTheLimitAtOnce) {
    for (std::size_t limit : {1u, 3u}) {
        std::atomic<int> running{0};
        std::atomic<int> mostAtOnce{0};
        std::atomic<int> finished{0};
        BoundedTaskGroup group(limit);
        for (int i = 0; i < 24; ++i) {
            group.add([&](const CancellationToken&) {
                const int now = ++running;
                int seen = mostAtOnce.load();
                // A failed exchange reloads seen, so the loop ends once this count is stored or a
                // higher one is there: with mostAtOnce at 2, a task that counted 3 stores 3, and
                // one that counted 1 changes nothing.
                while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {}
                std::this_thread::sleep_for(1ms);
                --running;
                ++finished;
            });
        }
        group.wait();
        EXPECT_EQ(finished.load(), 24) << "limit " << limit;
        EXPECT_LE(mostAtOnce.load(), static_cast<int>(limit)) << "limit " << limit;
        // Only one is demanded here, because how many tasks really overlap depends on the
        // scheduler.
        EXPECT_GE(mostAtOnce.load(), 1);
    }
}

TEST(BoundedTaskGroup, ALimitOfZeroStillRunsTasks) {
    std::atomic<int> finished{0};
    // Taken literally, a limit of zero would let no task start and wait() would never return.
    BoundedTaskGroup group(0);
    for (int i = 0; i < 3; ++i) group.add([&](const CancellationToken&) { ++finished; });
    group.wait();
    EXPECT_EQ(finished.load(), 3);
}

TEST(BoundedTaskGroup, FirstFailureCancelsTheRestAndIsRethrown) {
    std::atomic<int> started{0};
    std::atomic<bool> runningTaskSawCancel{false};
    // The sleeping task takes one slot and the failing task the other, so the 20 later ones are
    // still queued when the group is cancelled.
    BoundedTaskGroup group(2);
    group.add([&](const CancellationToken& token) {
        ++started;
        // Runs beside the failing task and must be told to stop.
        runningTaskSawCancel = !token.sleepFor(std::chrono::hours(1));
        // This adds a second failure, a CancellationError, yet wait() must rethrow the
        // invalid_argument that came first.
        token.throwIfCancelled();
    });
    group.add([&](const CancellationToken&) {
        ++started;
        throw std::invalid_argument("chunk 2 is broken");
    });
    for (int i = 0; i < 20; ++i) group.add([&](const CancellationToken&) { ++started; });
    try {
        group.wait();
        FAIL() << "expected the task's failure";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "chunk 2 is broken");
    }
    EXPECT_TRUE(runningTaskSawCancel);
    EXPECT_TRUE(group.token().isCancelled());
    EXPECT_EQ(started.load(), 2);  // the queued tasks were skipped
}

TEST(BoundedTaskGroup, CancellingTheParentStopsTheGroup) {
    const CancellationToken parent;
    BoundedTaskGroup group(1, parent);
    std::atomic<int> finished{0};
    std::atomic<bool> firstStarted{false};
    group.add([&](const CancellationToken& token) {
        firstStarted = true;
        token.sleepFor(std::chrono::hours(1));
        ++finished;
    });
    for (int i = 0; i < 5; ++i) group.add([&](const CancellationToken&) { ++finished; });
    // Cancelling before the first task runs would skip it too, and finished would stay at 0
    // instead of 1.
    waitUntil(firstStarted);
    parent.cancel();
    EXPECT_THROW(group.wait(), CancellationError);
    // Cancelling only wakes the sleeper, which carries on to its increment; the five tasks behind
    // it never run.
    EXPECT_EQ(finished.load(), 1);
    group.add([&](const CancellationToken&) { ++finished; });  // too late: skipped
    EXPECT_THROW(group.wait(), CancellationError);
    EXPECT_EQ(finished.load(), 1);
}

TEST(BoundedTaskGroup, ACancelledGroupWithNothingSkippedWaitsQuietly) {
    BoundedTaskGroup group(2);
    group.add([](const CancellationToken&) {});
    group.wait();
    group.cancel();
    EXPECT_NO_THROW(group.wait());
}

TEST(BoundedTaskGroup, TasksSeeTheGroupTokenAsTheirThreadsCurrentToken) {
    BoundedTaskGroup group(2);
    std::atomic<int> matched{0};
    for (int i = 0; i < 4; ++i) {
        group.add([&](const CancellationToken& token) {
            if (CancellationToken::current() == token && token == group.token()) ++matched;
        });
    }
    group.wait();
    EXPECT_EQ(matched.load(), 4);
}

TEST(BoundedTaskGroup, DestroyingWithoutWaitingCancelsAndJoins) {
    std::atomic<bool> stopped{false};
    std::atomic<bool> started{false};
    {
        BoundedTaskGroup group(1);
        group.add([&](const CancellationToken& token) {
            started = true;
            token.sleepFor(std::chrono::hours(1));
            stopped = token.isCancelled();
        });
        waitUntil(started);
    }
    // Reading the flag straight after the block works only if the destructor joined the task, and
    // the hour-long sleep ends in time only if it cancelled first.
    EXPECT_TRUE(stopped);
}

TEST(BoundedTaskGroup, TasksMayAddMoreTasks) {
    std::atomic<int> finished{0};
    BoundedTaskGroup group(2);
    group.add([&](const CancellationToken&) {
        // The outer task is still running while it adds these, so wait() must count them in as
        // well: three inner increments and one outer make 4.
        for (int i = 0; i < 3; ++i) group.add([&](const CancellationToken&) { ++finished; });
        ++finished;
    });
    group.wait();
    EXPECT_EQ(finished.load(), 4);
}

}  // namespace
