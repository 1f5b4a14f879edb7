/*
 * Checks a cancellation token whose copies share one state, so cancel() on one copy shows in the
 * others, runs the registered callbacks and wakes sleepers. A callback stays registered only while
 * the object returned by onCancel is alive. CancellationScope makes a token the calling thread's
 * current() one until the scope ends, which is how code can find its token without being passed
 * it.
 */
#include "platform/dispatch/CancellationToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <future>
#include <string>
#include <thread>

namespace {

using platform::dispatch::CancellationError;
using platform::dispatch::CancellationScope;
using platform::dispatch::CancellationToken;
using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareOneStateAndNewTokensAreIndependent) {
    const CancellationToken token;
    const CancellationToken copy = token;
    const CancellationToken other;
    EXPECT_FALSE(copy.isCancelled());
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_FALSE(other.isCancelled());
    EXPECT_EQ(token, copy);
    EXPECT_FALSE(token == other);
}

TEST(CancellationToken, ThrowIfCancelledThrowsCancellationErrorOnlyAfterCancel) {
    const CancellationToken token;
    EXPECT_NO_THROW(token.throwIfCancelled());
    token.cancel();
    try {
        token.throwIfCancelled();
        FAIL() << "expected CancellationError";
    } catch (const CancellationError& error) {
        EXPECT_STREQ(error.what(), "cancelled");
    }
}

TEST(CancellationToken, CallbacksRunOnceAndImmediatelyWhenAlreadyCancelled) {
    const CancellationToken token;
    int before = 0;
    int after = 0;
    // The registration has to be kept in a variable; as a temporary it would be gone before
    // cancel() and the callback would not run.
    auto early = token.onCancel([&] { ++before; });
    token.cancel();
    token.cancel();
    EXPECT_EQ(before, 1);
    // No further cancel() follows, so the callback must run inside onCancel itself.
    auto late = token.onCancel([&] { ++after; });
    EXPECT_EQ(after, 1);
}

TEST(CancellationToken, AFailingCallbackDoesNotStopTheOthers) {
    const CancellationToken token;
    int calls = 0;
    // The exception must not come out of cancel() either, since nothing in this test catches it.
    auto failing = token.onCancel([] { throw std::runtime_error("callback failed"); });
    auto counting = token.onCancel([&] { ++calls; });
    token.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(token.isCancelled());
}

TEST(CancellationToken, ADroppedRegistrationNeverRuns) {
    const CancellationToken token;
    int calls = 0;
    { auto registration = token.onCancel([&] { ++calls; }); }
    token.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancellationToken, SleepForEndsEarlyWhenCancelledFromAnotherThread) {
    const CancellationToken token;
    // The sleeper says when it is about to sleep; the cancel follows that.
    std::promise<void> sleeping;
    // The thread gets its own copy of the token, which still reaches the sleeper because copies
    // share their state.
    std::thread canceller([token, aboutToSleep = sleeping.get_future()] {
        aboutToSleep.wait();
        token.cancel();
    });
    // The cancel may land just before the sleep begins or during it; sleepFor must return false
    // either way, so the test does not depend on timing.
    sleeping.set_value();
    // An hour-long sleep only ends in time if cancellation wakes it.
    EXPECT_FALSE(token.sleepFor(std::chrono::hours(1)));
    canceller.join();
    EXPECT_FALSE(token.sleepFor(1h));  // already cancelled: no sleep at all
}

TEST(CancellationToken, SleepForReportsAnUninterruptedSleep) {
    const CancellationToken token;
    EXPECT_TRUE(token.sleepFor(1ms));
}

TEST(CancellationToken, CurrentFollowsTheInnermostScope) {
    const CancellationToken outer;
    const CancellationToken inner;
    EXPECT_FALSE(CancellationToken::current() == outer);
    {
        CancellationScope outerScope(outer);
        EXPECT_EQ(CancellationToken::current(), outer);
        {
            CancellationScope innerScope(inner);
            EXPECT_EQ(CancellationToken::current(), inner);
        }
        // Leaving the inner scope must bring back the token that was current before it, not clear
        // it.
        EXPECT_EQ(CancellationToken::current(), outer);
        // Scopes are per thread.
        std::thread([&] { EXPECT_FALSE(CancellationToken::current() == outer); }).join();
    }
    EXPECT_FALSE(CancellationToken::current() == outer);
}

TEST(CancellationToken, CancellingTheUnscopedCurrentTokenAffectsNoOneElse) {
    // With no scope in place the second current() call must not see this cancel, or it would leak
    // into unrelated code that later runs on the same thread.
    CancellationToken::current().cancel();
    EXPECT_FALSE(CancellationToken::current().isCancelled());
}

}  // namespace
