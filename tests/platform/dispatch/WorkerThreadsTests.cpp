#include "platform/dispatch/WorkerThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace {

using platform::dispatch::WorkerThreads;

// Work that never ends by itself (a stuck model, a held test engine) must
// not keep any later work from running.
TEST(WorkerThreads, WorkThatHoldsNeverHoldsUpOtherWork) {
    WorkerThreads work("test.hold");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> heldStarted;
    work.async([&, released] {
        heldStarted.set_value();
        released.wait();
    });
    heldStarted.get_future().wait();
    std::promise<int> other;
    work.async([&] { other.set_value(7); });
    EXPECT_EQ(other.get_future().get(), 7);
    EXPECT_EQ(work.threadCount(), 2u);
    release.set_value();
}

TEST(WorkerThreads, AnIdleWorkerTakesTheNextWorkAndFailuresAreDropped) {
    WorkerThreads work("test.reuse");
    for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        work.async([&, i] {
            done.set_value();
            if (i % 2) throw std::runtime_error("nobody hears this");
        });
        done.get_future().wait();
    }
    // One job at a time needs one thread; a worker may still be on its way
    // back to the idle ones when the next job arrives, but not every time.
    EXPECT_LT(work.threadCount(), 20u);
}

TEST(WorkerThreads, DestroyingThemRunsEverythingSubmittedFirst) {
    std::atomic<int> ran{0};
    {
        WorkerThreads work("test.end");
        for (int i = 0; i < 8; ++i) {
            work.async([&] {
                ++ran;
                work.async([&] { ++ran; });  // submitted by work while ending
            });
        }
    }
    EXPECT_EQ(ran.load(), 16);
}

}  // namespace
