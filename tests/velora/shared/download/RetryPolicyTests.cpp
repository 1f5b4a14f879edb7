/*
 * Exercises the retry loop and the two classifiers that decide whether an error is worth another
 * attempt or means cancellation. Most loop tests pass a body that throws chosen errors and a
 * sleeper that records waits, then compare the number of runs, the waits and the captured
 * warnings. The cancellation test instead uses the built-in wait and ends it from a second thread.
 * Log sinks are installed per scope, so the messages of one case do not mix with those of the
 * next.
 */
#include "velora/shared/download/RetryPolicy.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/HTTPStatusError.h"
#include "platform/error/URLError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/DownloadError.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velora {
namespace {

using platform::URLError;
using std::chrono::nanoseconds;

// The first test filters the captured messages by this same category name, so the two strings must
// stay equal.
const AppLogger logger("DownloadUtils");

// Records the waits instead of sleeping.
struct RecordingSleeper {
    // Waits in the order they were requested, converted to fractional seconds so that expectations
    // can be written as plain numbers.
    std::vector<double> seconds;
    // The returned function captures this, so the recorder has to stay alive for the whole retry
    // call.
    RetryPolicy::Sleeper function() {
        return [this](nanoseconds duration) {
            seconds.push_back(std::chrono::duration<double>(duration).count());
            return true;
        };
    }
};

// Puts the HTTP status one level down, inside a download error, so a classifier has to look at the
// wrapped cause to see it.
std::exception_ptr httpFailure(int status) {
    return std::make_exception_ptr(
        DownloadError::downloadFailed("a.bin", std::make_exception_ptr(platform::HTTPStatusError(status))));
}

// Attempts are numbered from 1, and the wait starts at the base of 1 s and doubles. Four attempts
// therefore give three waits of 1, 2 and 4 s, and three warnings, because the fourth attempt
// succeeds.
TEST(RetryPolicyTests, RetriesWithDoublingWaitsAndAWarningPerFailure) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    RecordingSleeper sleeper;
    std::vector<int> attempts;
    const int result = RetryPolicy::withRetry<int>(
        "weights.bin", 4, 1.0, logger,
        [&](int attempt) {
            attempts.push_back(attempt);
            if (attempt < 4) throw DownloadError::stalled("weights.bin", 120);
            return 42;
        },
        sleeper.function());
    EXPECT_EQ(result, 42);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(sleeper.seconds, (std::vector<double>{1, 2, 4}));
    const std::string stalled = "Download of weights.bin stalled (no meaningful progress for 120s); cancelled for retry.";
    EXPECT_EQ(sink.messages("DownloadUtils"),
              (std::vector<std::string>{
                  "Download attempt 1 for weights.bin failed: " + stalled + ". Retrying in 1.0s.",
                  "Download attempt 2 for weights.bin failed: " + stalled + ". Retrying in 2.0s.",
                  "Download attempt 3 for weights.bin failed: " + stalled + ". Retrying in 4.0s.",
              }));
}

// The wait is the larger of the backoff and the hint, with the hint capped at 30 s. Against a
// backoff of 1 s, a hint of 10 gives 10 and 100 gives 30. Hints of 0.5 and 1 leave the wait at 1,
// and the log suffix appears only when the hint really raised it.
TEST(RetryPolicyTests, TheServersHintRaisesTheWaitUpToThirtySeconds) {
    struct Case {
        double hint;
        double wait;
        bool suffix;
    };
    const Case cases[] = {{10, 10, true}, {100, 30, true}, {0.5, 1, false}, {1, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        CapturingLogSink sink;
        ScopedLogSink scope(sink);
        RecordingSleeper sleeper;
        RetryPolicy::withRetry<int>(
            "a.bin", 2, 1.0, logger,
            [&](int attempt) {
                // Only the first attempt fails, so exactly one wait and one warning are recorded
                // per case.
                if (attempt == 1) {
                    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "slow")),
                                                      c.hint);
                }
                return 0;
            },
            sleeper.function());
        EXPECT_EQ(sleeper.seconds, std::vector<double>{c.wait});
        const std::string warning = sink.messages().at(0);
        EXPECT_EQ(warning.ends_with(" (server Retry-After)."), c.suffix) << warning;
    }
}

// Four of the cases end after a single run, either because no attempt is left or because the error
// would not go away by itself. The last case shows the limit at work: HTTP 500 is retryable, so it
// runs three times and then surfaces.
TEST(RetryPolicyTests, StopsAtOnceForLastAttemptsAndLastingFailures) {
    struct Case {
        const char* name;
        int maxAttempts;
        std::exception_ptr error;
        int expectedRuns;
    };
    const Case cases[] = {
        {"one attempt only", 1, std::make_exception_ptr(DownloadError::stalled("a", 1)), 1},
        {"cancelled transfer", 4, std::make_exception_ptr(URLError(URLError::Code::cancelled)), 1},
        {"not found", 4, httpFailure(404), 1},
        {"offline", 4, std::make_exception_ptr(DownloadError::networkDisabled("download(a)")), 1},
        {"server error every time", 3, httpFailure(500), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink sink;
        ScopedLogSink scope(sink);
        RecordingSleeper sleeper;
        int runs = 0;
        try {
            // The body only throws, so its return type is written out; deduction would make it
            // void instead of the int that the loop returns.
            RetryPolicy::withRetry<int>(
                "a", c.maxAttempts, 1.0, logger,
                [&](int) -> int {
                    ++runs;
                    std::rethrow_exception(c.error);
                },
                sleeper.function());
            ADD_FAILURE() << "no error";
        } catch (const std::exception& thrown) {
            // Rethrows the original to compare it with what came out. typeid on a reference to a
            // polymorphic type gives the dynamic type, so an error that was sliced or wrapped on
            // the way would be noticed.
            try {
                std::rethrow_exception(c.error);
            } catch (const std::exception& original) {
                EXPECT_STREQ(thrown.what(), original.what());
                EXPECT_EQ(typeid(thrown), typeid(original));
            }
        }
        EXPECT_EQ(runs, c.expectedRuns);
        // A warning announces a coming retry, so there is one fewer than there are runs: three
        // runs log two warnings, and a single run logs none.
        EXPECT_EQ(sink.messages().size(), static_cast<std::size_t>(c.expectedRuns - 1)) << "no warning for the last failure";
    }
}

// The hint is only a carrier for the wait time. When the last attempt throws one too, the caller
// must receive the download error inside it, here with status 503. The single recorded wait is 3 s
// because the hint exceeds the 1 s backoff.
TEST(RetryPolicyTests, TheHintNeverEscapes) {
    RecordingSleeper sleeper;
    try {
        RetryPolicy::withRetry<int>(
            "a", 2, 1.0, logger,
            [](int) -> int {
                throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(503, "busy")), 3);
            },
            sleeper.function());
        ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::rateLimited);
        EXPECT_EQ(error.statusCode(), 503);
    }
    EXPECT_EQ(sleeper.seconds, std::vector<double>{3});
}

TEST(RetryPolicyTests, CancellingTheWaitEndsTheLoop) {
    platform::dispatch::CancellationToken token;
    int runs = 0;
    // Cancelled from another thread once the first attempt has failed, so
    // during (or just before) the 30 s wait that follows it.
    std::promise<void> firstFailed;
    // The token is captured by value, so the test relies on copies sharing one cancellation state.
    // The future is moved in because it cannot be copied.
    std::thread canceller([token, failed = firstFailed.get_future()] {
        failed.wait();
        token.cancel();
    });
    {
        // The retry call receives no token as an argument; this scope is the only link between the
        // token and the wait.
        platform::dispatch::CancellationScope scope(token);
        EXPECT_THROW(RetryPolicy::withRetry<int>("a", 4, 30.0, logger,
                                                 [&](int) -> int {
                                                     // Fulfils the promise on the first run only, as a
                                                     // second set_value would throw std::future_error and
                                                     // hide the real outcome.
                                                     if (++runs == 1) firstFailed.set_value();
                                                     throw DownloadError::stalled("a", 1);
                                                 }),
                     platform::CancellationError);
    }
    if (runs == 0) firstFailed.set_value();  // never leave the canceller waiting
    // A std::thread destroyed while still joinable terminates the process, so the join comes
    // before the final check.
    canceller.join();
    EXPECT_EQ(runs, 1);
}

// A limit of zero is rejected as a bad argument, before the body has run even once.
TEST(RetryPolicyTests, NoAttemptsMeansNoRun) {
    int runs = 0;
    EXPECT_THROW(RetryPolicy::withRetry<int>("a", 0, 1.0, logger, [&](int) { return ++runs; }), std::invalid_argument);
    EXPECT_EQ(runs, 0);
}

TEST(RetryPolicyTests, SortsErrorsIntoRetryableAndNot) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool retryable;
    };
    // The download error that wraps a status is judged by its cause: 500 and 503 are retried, 404
    // and 600 are not. The number alone is not enough, since a 503 from a different error domain
    // is refused. The last row throws an int, so the classifier must also cope with something that
    // does not derive from std::exception.
    const Case cases[] = {
        {"timed out", std::make_exception_ptr(URLError(URLError::Code::timedOut)), true},
        {"connection lost", std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost)), true},
        {"cannot connect", std::make_exception_ptr(URLError(URLError::Code::cannotConnectToHost)), true},
        {"no host", std::make_exception_ptr(URLError(URLError::Code::cannotFindHost)), true},
        {"offline machine", std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet)), true},
        {"dns", std::make_exception_ptr(URLError(URLError::Code::dnsLookupFailed)), true},
        {"tls", std::make_exception_ptr(URLError(URLError::Code::secureConnectionFailed)), true},
        {"unavailable", std::make_exception_ptr(URLError(URLError::Code::resourceUnavailable)), true},
        {"cancelled", std::make_exception_ptr(URLError(URLError::Code::cancelled)), false},
        {"bad url", std::make_exception_ptr(URLError(URLError::Code::badURL)), false},
        {"rate limited", std::make_exception_ptr(DownloadError::rateLimited(429, "")), true},
        {"stalled", std::make_exception_ptr(DownloadError::stalled("a", 1)), true},
        {"invalid artifact", std::make_exception_ptr(DownloadError::invalidArtifact("a", "empty file")), true},
        {"HTTP 503", httpFailure(503), true},
        {"HTTP 500", httpFailure(500), true},
        {"HTTP 404", httpFailure(404), false},
        {"HTTP 600", httpFailure(600), false},
        {"503 of another domain",
         std::make_exception_ptr(DownloadError::downloadFailed(
             "a", std::make_exception_ptr(platform::DomainError("Other", 503, "x")))), false},
        {"html listing", std::make_exception_ptr(DownloadError::htmlErrorResponse("a", "")), false},
        {"offline", std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
        {"models missing", std::make_exception_ptr(DownloadError::modelMissing("r", {})), false},
        {"not found", std::make_exception_ptr(DownloadError::modelNotFound("a")), false},
        {"invalid response", std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk full")), false},
        {"not even an exception", std::make_exception_ptr(7), false},
    };
    for (const auto& c : cases) EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.name;
}

// Cancellation can arrive as its own type, as a URL error, as a domain and code pair, or as the
// cause beneath an unrelated wrapper. Timeouts and stalls also end a transfer early but must not
// count, or the loop would give up on errors it ought to retry.
TEST(RetryPolicyTests, RecognisesCancellationThroughTheErrorChain) {
    using platform::DomainError;
    const auto urlCancelled = std::make_exception_ptr(URLError(URLError::Code::cancelled));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(platform::CancellationError())));
    EXPECT_TRUE(RetryPolicy::isCancellation(urlCancelled));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 3072, "x"))));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(DomainError("Wrapper", 1, "x", urlCancelled))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(URLError(URLError::Code::timedOut))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DownloadError::stalled("a", 1))));
}

}  // namespace
}  // namespace velora
