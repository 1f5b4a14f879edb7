/*
 * Checks the contract between the two halves that Stream::make returns: a feeder that yields
 * values and finishes, and a stream whose next() hands them out in order, waits while there are
 * none, and gives nullopt once the stream is over. Whichever side ends the stream first decides
 * the outcome, and later yields and ends change nothing. A finish keeps the buffered values for
 * the consumer, while a cancel from the consumer's side drops them. The termination handler gets
 * the reason once, and TerminationLog records it for the tests.
 */
#include "platform/dispatch/AsyncStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::dispatch::CancellationScope;
using platform::dispatch::CancellationToken;
using Stream = platform::dispatch::AsyncStream<std::string>;
using Termination = Stream::Termination;

// Every termination a handler saw, for checking it ran once and why.
struct TerminationLog {
    // Needed because the handler runs on whichever thread ends the stream, which need not be the
    // one reading the log.
    std::mutex mutex;
    std::vector<Termination> seen;

    // The handler keeps a pointer to this log, so the log must outlive the last call. The tests
    // ensure that by ending the stream while the log is still in scope.
    Stream::TerminationHandler handler() {
        return [this](Termination why) {
            std::lock_guard lock(mutex);
            seen.push_back(why);
        };
    }
    std::vector<Termination> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Returns only once the stream has ended; with a feeder still open and nothing buffered, next()
// would wait. An error given to finish would come out of here as an exception.
std::vector<std::string> drain(Stream& stream) {
    std::vector<std::string> values;
    while (auto value = stream.next()) values.push_back(*value);
    return values;
}

TEST(AsyncStream, FinishingLetsTheConsumerDrainInOrderAndIgnoresLaterYields) {
    auto [stream, feeder] = Stream::make();
    TerminationLog log;
    feeder.onTermination(log.handler());

    feeder.yield("a");
    feeder.yield("b");
    feeder.finish();
    feeder.yield("late");
    feeder.finish();

    // The handler has already run although "a" and "b" are still unread: it reports the end of
    // feeding, not of reading.
    EXPECT_EQ(log.all(), std::vector<Termination>{Termination::finished});
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(stream.next(), std::nullopt);
    // The consumer leaving after the end does not call the handler again.
    stream.cancel();
    EXPECT_EQ(log.all(), std::vector<Termination>{Termination::finished});
}

TEST(AsyncStream, FinishingWithAnErrorThrowsItAfterTheBufferedValues) {
    {
        auto [stream, feeder] = Stream::make();
        TerminationLog log;
        feeder.onTermination(log.handler());
        feeder.yield("a");
        feeder.finish(std::make_exception_ptr(std::runtime_error("model failed")));
        feeder.yield("late");
        // A second end changes nothing, its error included.
        feeder.finish(std::make_exception_ptr(std::logic_error("second")));
        feeder.finish();
        // An end with an error is also reported as finished; the error itself reaches only the
        // consumer, through next().
        EXPECT_EQ(log.all(), std::vector<Termination>{Termination::finished});
        EXPECT_EQ(stream.next(), "a");
        // The two errors differ in type, so if the second had replaced the first, the logic_error
        // would pass this catch and fail the test.
        try {
            stream.next();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "model failed");
        }
        // Thrown once; then the stream is simply over.
        EXPECT_EQ(stream.next(), std::nullopt);
    }
    {
        // An error after a plain finish is ignored.
        auto [stream, feeder] = Stream::make();
        feeder.finish();
        feeder.finish(std::make_exception_ptr(std::runtime_error("late")));
        EXPECT_EQ(stream.next(), std::nullopt);
    }
    {
        // A waiting consumer wakes to the error; a stopped consumer never sees it.
        auto [stream, feeder] = Stream::make();
        // The thread may finish the stream before or after next() starts waiting; the error must
        // arrive either way. The init-capture gives the thread its own feeder copy.
        std::thread producer([feeder = feeder] { feeder.finish(std::make_exception_ptr(std::runtime_error("x"))); });
        EXPECT_THROW(stream.next(), std::runtime_error);
        producer.join();
        auto [cancelled, cancelledFeeder] = Stream::make();
        cancelled.cancel();
        cancelledFeeder.finish(std::make_exception_ptr(std::runtime_error("y")));
        EXPECT_EQ(cancelled.next(), std::nullopt);
    }
}

TEST(AsyncStream, TheConsumerStoppingDropsTheBufferAndEndsTheStream) {
    struct Case {
        std::string name;
        // Takes the optional, not the stream, so that a case can destroy the stream by resetting
        // it.
        std::function<void(std::optional<Stream>&)> stop;
    };
    const std::vector<Case> cases{
        {"cancel", [](std::optional<Stream>& stream) { stream->cancel(); }},
        {"destroyed", [](std::optional<Stream>& stream) { stream.reset(); }},
        {"move-assigned over", [](std::optional<Stream>& stream) { *stream = Stream::make().first; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = Stream::make();
        std::optional<Stream> stream(std::move(made.first));
        auto feeder = made.second;
        TerminationLog log;
        feeder.onTermination(log.handler());
        feeder.yield("kept until the consumer stops");

        c.stop(stream);
        feeder.yield("ignored");
        feeder.finish();

        EXPECT_EQ(log.all(), std::vector<Termination>{Termination::cancelled});
        EXPECT_TRUE(feeder.isTerminated());
        // Empty only in the "destroyed" case. After the move assignment this reads the replacement
        // stream, whose only feeder died with the temporary pair, so next() returns nullopt there
        // instead of waiting.
        if (stream) {
            EXPECT_EQ(stream->next(), std::nullopt);
            EXPECT_EQ(stream->bufferedCount(), 0u);
        }
    }
}

TEST(AsyncStream, TheLastFeederCopyGoingAwayFinishesTheStream) {
    auto made = Stream::make();
    Stream stream = std::move(made.first);
    TerminationLog log;
    {
        // Moved, not copied, so that made.second does not keep the stream open. The two feeders in
        // this block are then the last ones, and leaving it ends the stream without a call to
        // finish.
        auto feeder = std::move(made.second);
        feeder.onTermination(log.handler());
        auto copy = feeder;
        copy.yield("x");
        // Equality means feeding the same stream: a copy compares equal, a feeder from another
        // make() does not.
        EXPECT_TRUE(copy == feeder);
        EXPECT_FALSE(copy == Stream::make().second);
    }
    EXPECT_EQ(log.all(), std::vector<Termination>{Termination::finished});
    EXPECT_EQ(drain(stream), std::vector<std::string>{"x"});
}

TEST(AsyncStream, AHandlerInstalledAfterTheEndRunsAtOnceWithTheReason) {
    auto [finished, finishedFeeder] = Stream::make();
    finishedFeeder.finish();
    TerminationLog first;
    // The log is checked right after this call, so the handler must have run before onTermination
    // returns.
    finishedFeeder.onTermination(first.handler());
    EXPECT_EQ(first.all(), std::vector<Termination>{Termination::finished});

    auto [cancelled, cancelledFeeder] = Stream::make();
    cancelled.cancel();
    TerminationLog second;
    cancelledFeeder.onTermination(second.handler());
    EXPECT_EQ(second.all(), std::vector<Termination>{Termination::cancelled});
}

TEST(AsyncStream, ABlockedConsumerWakesForValuesFromOtherThreads) {
    auto [stream, feeder] = Stream::make();
    constexpr int producers = 4;
    constexpr int perProducer = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([feeder = feeder, p] {
            for (int i = 0; i < perProducer; ++i) feeder.yield(std::to_string(p) + ":" + std::to_string(i));
        });
    }
    // Finishes only after every producer has been joined, since values yielded after the end are
    // ignored. A thread of its own does this so that the test thread can consume meanwhile.
    std::thread closer([&threads, feeder = feeder]() mutable {
        for (auto& thread : threads) thread.join();
        feeder.finish();
    });

    std::vector<int> nextIndex(producers, 0);
    int received = 0;
    while (auto value = stream.next()) {
        // A value such as "2:17" is number 17 from producer 2. The producers interleave freely, so
        // order is checked for each one separately.
        const auto colon = value->find(':');
        const int producer = std::stoi(value->substr(0, colon));
        // Each producer's values arrive in the order it yielded them.
        EXPECT_EQ(std::stoi(value->substr(colon + 1)), nextIndex[producer]++);
        ++received;
    }
    closer.join();
    // Together with the index checks, the total of 4 × 500 = 2000 shows that nothing was lost or
    // delivered twice.
    EXPECT_EQ(received, producers * perProducer);
}

TEST(AsyncStream, CancellingTheReadingThreadsTokenStopsAWaitingConsumer) {
    auto made = Stream::make();
    Stream& stream = made.first;
    // A reference into made, so a feeder stays alive throughout and the stream cannot end just
    // because the last one went away.
    const auto& feeder = made.second;
    TerminationLog log;
    feeder.onTermination(log.handler());
    feeder.yield("first");
    const CancellationToken token;
    std::promise<void> tookFirst;

    // The token is captured by copy, and cancelling the original below must still reach it.
    auto reader = std::async(std::launch::async, [&, token] {
        // Ties the token to this thread for as long as the scope lives; next() is not passed a
        // token and finds it this way.
        CancellationScope scope(token);
        std::vector<std::string> values;
        auto value = stream.next();
        if (value) values.push_back(*value);
        tookFirst.set_value();
        // Waits here: nothing more is yielded until the token is cancelled.
        while (auto more = stream.next()) values.push_back(*more);
        return values;
    });
    // Cancelling drops buffered values, so without this wait "first" could vanish before the
    // reader took it.
    tookFirst.get_future().wait();
    token.cancel();

    EXPECT_EQ(reader.get(), std::vector<std::string>{"first"});
    EXPECT_EQ(log.all(), std::vector<Termination>{Termination::cancelled});
    feeder.yield("ignored");
    EXPECT_EQ(stream.bufferedCount(), 0u);
}

// Either end may win a round, so only the number of calls is checked, not the reason. Fifty rounds
// give the two threads more chances to overlap.
TEST(AsyncStream, RacingEndsCallTheHandlerExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        auto made = Stream::make();
        std::optional<Stream> stream(std::move(made.first));
        auto feeder = made.second;
        std::atomic<int> calls{0};
        feeder.onTermination([&calls](Termination) { ++calls; });
        std::thread finisher([feeder = feeder] { feeder.finish(); });
        // Uses the optional by reference, so this thread must be joined before the round ends and
        // destroys the stream.
        std::thread canceller([&stream] { stream->cancel(); });
        finisher.join();
        canceller.join();
        EXPECT_EQ(calls.load(), 1);
    }
}

}  // namespace
