/*
 * Runs small jobs on a look-ahead worker to pin down how threads, errors and cancellation pass
 * between the job and its owner. A job's exception stays with the worker until wait rethrows it,
 * while cancelAndWait discards it.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronLookAheadWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

TEST(NemotronLookAheadWorker, JobsRunOnOneKeptThreadAndTheirErrorsReachTheWaiter) {
    velora::NemotronLookAheadWorker worker;
    worker.wait();  // nothing started: returns at once
    std::thread::id first;
    std::thread::id second;
    worker.start([&] { first = std::this_thread::get_id(); });
    // The ids are plain variables written by the job on another thread, so they are read only
    // after waiting.
    worker.wait();
    worker.start([&] { second = std::this_thread::get_id(); });
    worker.wait();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());

    worker.start([] { throw std::runtime_error("look-ahead broke"); });
    EXPECT_THROW(worker.wait(), std::runtime_error);
    worker.wait();  // the error was handed over once
    EXPECT_FALSE(worker.busy());
}

TEST(NemotronLookAheadWorker, CancellingEndsARunningJobAndDropsItsError) {
    velora::NemotronLookAheadWorker worker;
    // Starts as true, so false can only come from sleepFor being cut short.
    bool slept = true;
    worker.start([&] {
        // Ends only when cancelled.
        slept = platform::dispatch::CancellationToken::current().sleepFor(std::chrono::hours(24));
        // Turns the cancellation into an exception, giving the job an error to drop.
        platform::dispatch::CancellationToken::current().throwIfCancelled();
    });
    worker.cancelAndWait();
    EXPECT_FALSE(slept);
    EXPECT_FALSE(worker.busy());
    worker.wait();  // no error left behind
}

}  // namespace
