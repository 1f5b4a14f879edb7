#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::dispatch::SerialQueue;

TEST(SerialQueue, RunsWorkOneAtATimeInSubmissionOrder) {
    SerialQueue queue("test.order");
    std::vector<int> order;  // unguarded on purpose: only the worker touches it
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    const auto seen = queue.sync([&] { return order; });
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(queue.label(), "test.order");
}

TEST(SerialQueue, SyncReturnsTheResultOrRethrowsTheFailure) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 41 + 1; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::invalid_argument("bad"); }), std::invalid_argument);
    // The queue still serves work after a failure.
    EXPECT_EQ(queue.sync([] { return std::string("alive"); }), "alive");
}

TEST(SerialQueue, WorkRunsOnTheQueueThreadAndMaySyncOnItsOwnQueue) {
    SerialQueue queue("test.reentrant");
    EXPECT_FALSE(queue.isCurrent());
    const int value = queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        return queue.sync([] { return 7; });  // would wait for itself forever if queued
    });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueue, AFailingAsyncItemDoesNotStopLaterWork) {
    SerialQueue queue("test.async-failure");
    queue.async([] { throw std::runtime_error("lost"); });
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, DestructionRunsEverythingAlreadySubmittedIncludingFollowUps) {
    std::atomic<int> ran{0};
    {
        // The first item holds the worker until everything is queued, so the
        // destructor finds all of it still waiting.
        std::promise<void> queued;
        SerialQueue queue("test.drain");
        queue.async([held = queued.get_future().share()] { held.wait(); });
        for (int i = 0; i < 50; ++i) {
            queue.async([&] {
                ++ran;
                queue.async([&] { ++ran; });
            });
        }
        queued.set_value();
    }
    EXPECT_EQ(ran.load(), 100);
}

TEST(SerialQueue, ManyThreadsSubmittingLoseNothing) {
    SerialQueue queue("test.many");
    int total = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < 8; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) queue.async([&] { ++total; });
        });
    }
    for (auto& producer : producers) producer.join();
    EXPECT_EQ(queue.sync([&] { return total; }), 4000);
}

// What a job holds goes once it has run, and may queue more work as it goes
// (an object whose last hold was the job, posting its own clean-up).
TEST(SerialQueue, WhatAJobHeldMayQueueWorkAsItGoes) {
    SerialQueue queue("test.leftovers");
    std::promise<void> cleanedUp;
    struct PostsWhenGone {
        SerialQueue& queue;
        std::promise<void>& cleanedUp;
        ~PostsWhenGone() {
            queue.async([&done = cleanedUp] { done.set_value(); });
        }
    };
    queue.async([held = std::make_shared<PostsWhenGone>(queue, cleanedUp)] {});
    cleanedUp.get_future().wait();
}

}  // namespace
