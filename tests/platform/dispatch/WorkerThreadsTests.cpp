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

TEST(WorkerThreads, WorkAfterAFailingJobStillRuns) {
    // How many threads serve jobs one after another depends on whether a
    // worker is back among the idle ones in time, which the machine's load
    // decides; what is decided is that a failure stops nothing.
    WorkerThreads work("test.failures");
    for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        work.async([&, i] {
            done.set_value();
            if (i % 2) throw std::runtime_error("nobody hears this");
        });
        done.get_future().wait();
    }
    std::promise<int> after;
    work.async([&] { after.set_value(7); });
    EXPECT_EQ(after.get_future().get(), 7);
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

// Work may hold the last reference to whatever owns the threads, as the
// application's jobs do through the hand-back to the main loop: when such a
// job ends after its owner let go, the threads are destroyed on one of their
// own, which must end them without waiting for itself.
TEST(WorkerThreads, TheirOwnWorkMayDropTheLastReferenceToThem) {
    struct Signal {
        std::promise<void>& gone;
        ~Signal() { gone.set_value(); }
    };
    struct Owner {
        explicit Owner(std::promise<void>& gone) : signal{gone} {}
        Signal signal;  // declared first, so it goes after the threads
        WorkerThreads work{"test.owner"};
    };
    std::promise<void> gone;
    std::promise<void> letGo;
    std::promise<void> otherRan;
    const std::shared_future<void> released = letGo.get_future().share();
    auto owner = std::make_shared<Owner>(gone);
    owner->work.async([held = owner, released] { released.wait(); });
    owner->work.async([&otherRan, released] {
        released.wait();
        otherRan.set_value();
    });
    owner.reset();
    letGo.set_value();
    gone.get_future().wait();
    otherRan.get_future().wait();
}

}  // namespace
