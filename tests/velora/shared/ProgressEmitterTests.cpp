/*
 * Exercises a progress channel: an emitter opens a session, hands out a stream and pushes
 * fractions into it, while a reader pulls them out at its own pace. A session begins with a
 * buffered 0.0, takes reports while it is open, and closes with 1.0 on success or with the
 * caller's exception on failure. Most tests read on the same thread, after the end or through the
 * non-blocking call. Two tests put the reader on a thread of its own to check that waiting readers
 * are woken.
 */
#include "velora/shared/ProgressEmitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velora {
namespace {

using namespace std::chrono_literals;

struct TranscriptionFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a stream that has already ended, so next() cannot block.
std::vector<double> drainEnded(ProgressStream& stream) {
    EXPECT_TRUE(stream.isEnded());
    // The loop tests whether the optional holds a value, not the value itself, so the leading 0.0
    // does not stop it.
    std::vector<double> values;
    while (auto value = stream.next()) values.push_back(*value);
    return values;
}

// Reads what is buffered right now from a stream that is still open.
std::vector<double> drainBuffered(ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.tryNext()) values.push_back(*value);
    return values;
}

TEST(ProgressEmitterTest, SessionDeliversZeroReportsAndOneThenEnds) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.25);
    emitter.report(0.5);
    emitter.finishSession();

    EXPECT_EQ(drainEnded(*stream), (std::vector<double>{0.0, 0.25, 0.5, 1.0}));
    EXPECT_EQ(stream->next(), std::nullopt);  // the end stays the end
}

TEST(ProgressEmitterTest, RepeatedEnsureSessionSharesOneStreamAndOneZero) {
    ProgressEmitter emitter;
    auto first = emitter.ensureSession();
    auto second = emitter.ensureSession();
    // Compares the two handles, not the contents of the streams. A second opening zero would show
    // up below as {0.0, 0.0, 1.0}.
    EXPECT_EQ(first, second);
    emitter.finishSession();
    EXPECT_EQ(drainEnded(*first), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitterTest, ReportsAreClampedToTheUnitRange) {
    // An empty delivered means that the report adds nothing to the stream.
    struct Case { double reported; std::optional<double> delivered; };
    const Case cases[] = {
        {1.7, 1.0},
        {-0.2, 0.0},
        {0.3, 0.3},
        {0.0, 0.0},
        {1.0, 1.0},
        {std::numeric_limits<double>::infinity(), 1.0},
        {-std::numeric_limits<double>::infinity(), 0.0},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},  // not a fraction: dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        // A new emitter for each case keeps the stream down to the opening zero and one report:
        // 1.7 gives {0.0, 1.0}, while NaN gives just {0.0}.
        ProgressEmitter emitter;
        auto stream = emitter.ensureSession();
        emitter.report(c.reported);
        std::vector<double> expected{0.0};
        if (c.delivered) expected.push_back(*c.delivered);
        EXPECT_EQ(drainBuffered(*stream), expected);
    }
}

TEST(ProgressEmitterTest, IdleReportsAndFinishesChangeNothing) {
    ProgressEmitter emitter;
    // With no session open, neither call may be remembered. Otherwise the 0.4 or an early 1.0
    // would surface in the session opened next.
    emitter.report(0.4);
    emitter.finishSession();

    auto stream = emitter.ensureSession();
    EXPECT_EQ(drainBuffered(*stream), (std::vector<double>{0.0}));
    emitter.finishSession();
    emitter.finishSession();  // second finish: already idle
    emitter.report(0.9);      // after the end: dropped
    // The opening zero was already taken by drainBuffered above, so just the closing 1.0 is left.
    // A second finish that still counted would add another 1.0.
    EXPECT_EQ(drainEnded(*stream), (std::vector<double>{1.0}));
}

TEST(ProgressEmitterTest, NextSessionAfterTheEndIsAFreshStream) {
    ProgressEmitter emitter;
    auto first = emitter.ensureSession();
    emitter.report(0.7);
    emitter.finishSession();

    auto second = emitter.ensureSession();
    EXPECT_NE(first, second);
    emitter.report(0.2);
    emitter.failSession(std::make_exception_ptr(TranscriptionFailed("second failed")));

    // The first stream is read after the second session has run and failed, which shows that
    // neither the 0.2 nor the error reaches the older stream.
    EXPECT_EQ(drainEnded(*first), (std::vector<double>{0.0, 0.7, 1.0}));
    EXPECT_EQ(second->next(), 0.0);
    EXPECT_EQ(second->next(), 0.2);
    EXPECT_THROW(second->next(), TranscriptionFailed);
}

TEST(ProgressEmitterTest, FailedSessionEndsWithExactlyTheGivenError) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.5);
    const auto error = std::make_exception_ptr(TranscriptionFailed("decoder state lost"));
    emitter.failSession(error);

    // Buffered values come first, then the error once, then a plain end.
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.5);
    try {
        stream->next();
        FAIL() << "expected the session's error";
    } catch (const TranscriptionFailed& failure) {
        EXPECT_STREQ(failure.what(), "decoder state lost");
        // Exception pointers compare equal when they refer to the same exception object, so this
        // checks that the given error is passed on rather than rebuilt from its message.
        EXPECT_EQ(std::current_exception(), error);
    }
    EXPECT_EQ(stream->next(), std::nullopt);

    // Failing while idle is harmless, and the next session starts afresh.
    emitter.failSession(std::make_exception_ptr(TranscriptionFailed("ignored")));
    auto next = emitter.ensureSession();
    EXPECT_EQ(drainBuffered(*next), (std::vector<double>{0.0}));
    EXPECT_FALSE(next->isEnded());
}

TEST(ProgressEmitterTest, LateReaderStillReceivesTheWholeSession) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    std::vector<double> expected{0.0};
    // Nothing reads until the session is over, so the stream has to hold 52 values. Dividing by 51
    // keeps the largest report at 50/51, about 0.98, so the final 1.0 can come only from
    // finishing.
    for (int chunk = 1; chunk <= 50; ++chunk) {
        emitter.report(chunk / 51.0);
        expected.push_back(chunk / 51.0);
    }
    emitter.finishSession();
    expected.push_back(1.0);
    EXPECT_EQ(drainEnded(*stream), expected);
}

TEST(ProgressEmitterTest, BlockedReaderWakesForEachValueAndTheEnd) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    // The reader may start before, during or after the reports. The expectations below hold for
    // each of these timings because unread values stay buffered.
    auto reader = std::async(std::launch::async, [stream] {
        std::vector<double> values;
        while (auto value = stream->next()) values.push_back(*value);
        return values;
    });
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&emitter] {
            for (int i = 0; i < 100; ++i) emitter.report(0.5);
        });
    }
    // The workers must be joined before the session is finished, since a report that arrives after
    // the end is dropped and the count below would fall short.
    for (auto& worker : workers) worker.join();
    emitter.finishSession();

    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    const auto values = reader.get();
    // One opening zero, 4 * 100 reports and the closing 1.0 make 402. Equal values in a row must
    // therefore not be merged into one.
    ASSERT_EQ(values.size(), 402u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
}

TEST(ProgressEmitterTest, TimedNextReturnsNothingWhileTheSessionIsQuiet) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    EXPECT_EQ(stream->next(10ms), 0.0);
    // A timeout and the end of the stream both give an empty result, so isEnded() below is what
    // tells a quiet session from a finished one.
    EXPECT_EQ(stream->next(10ms), std::nullopt);
    EXPECT_EQ(stream->tryNext(), std::nullopt);
    EXPECT_FALSE(stream->isEnded());
}

TEST(ProgressEmitterTest, DestroyingTheEmitterReleasesAWaitingReader) {
    auto emitter = std::make_unique<ProgressEmitter>();
    auto stream = emitter->ensureSession();
    emitter->report(0.3);
    auto reader = std::async(std::launch::async, [stream] {
        std::vector<double> values;
        while (auto value = stream->next()) values.push_back(*value);
        return values;
    });
    emitter.reset();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    // Destroying the emitter ends the stream without the closing 1.0, because the work was not
    // completed. What was buffered before still arrives first.
    EXPECT_EQ(reader.get(), (std::vector<double>{0.0, 0.3}));
}

} // namespace
} // namespace velora
