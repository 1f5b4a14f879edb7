// Which download failures deserve another try, and the retry loop itself:
// exponential back-off that honours the server's "Retry-After", with
// cancellations told apart from failures.
//
//   auto body = velora::RetryPolicy::withRetry<std::string>(
//       "config.json", 4, 1.0, logger, [&](int attempt) { return fetchOnce(); });
#pragma once

#include "velora/shared/AppLogger.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velora {

class RetryPolicy {
public:
    // Thrown by an attempt instead of its real error to pass on the server's
    // wish to wait; the retry loop unwraps it and never lets it escape.
    class RetryAfterHint : public std::exception {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        const std::exception_ptr& underlying() const noexcept { return underlying_; }
        // Seconds, never negative.
        double retryAfter() const noexcept { return retryAfter_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
        std::string description_;
    };

    // How the loop waits between attempts; returns false when the wait was
    // cut short by cancellation. The default sleeps on the calling thread's
    // current cancellation token.
    using Sleeper = std::function<bool(std::chrono::nanoseconds)>;

    // Replaces the default wait of every retry loop in the process while it
    // lives, for callers that cannot pass a sleeper down (a test of a whole
    // download path retries at once this way). Scopes do not nest.
    class ScopedDefaultSleeper {
    public:
        explicit ScopedDefaultSleeper(Sleeper sleeper);
        ScopedDefaultSleeper(const ScopedDefaultSleeper&) = delete;
        ScopedDefaultSleeper& operator=(const ScopedDefaultSleeper&) = delete;
        ~ScopedDefaultSleeper();
    };

    // Runs `operation(attempt)` (attempt counts from 1) until it returns, an
    // error is not retryable, or `maxAttempts` tries failed; then throws the
    // last error (never the hint wrapper). Between tries it waits
    // minBackoff × 2^(attempt−1) seconds, raised to the server's hint (at most
    // 30 s), and logs a warning. A cancelled wait throws CancellationError.
    // `maxAttempts` below 1 runs nothing and throws std::invalid_argument.
    template <class Result>
    static Result withRetry(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                            const std::function<Result(int attempt)>& operation, const Sleeper& sleep = {});

    static bool isRetryable(const std::exception_ptr& error);
    static bool isRetryable(const std::exception& error);

    // A cancellation anywhere in the error's chain: the task-cancellation
    // error, a URL-loading "cancelled" (-999) or a Cocoa "user cancelled" (3072).
    static bool isCancellation(const std::exception_ptr& error);
    static bool isCancellation(const std::exception& error);

    // The wait after a failed attempt: seconds, and whether the server's hint set it.
    struct Delay {
        double seconds;
        bool fromServer;
    };
    static Delay delayAfter(int attempt, double minBackoff, double retryAfter);

private:
    static void retryLoop(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                          const std::function<void(int attempt)>& attempt, const Sleeper& sleep);
};

template <class Result>
Result RetryPolicy::withRetry(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                              const std::function<Result(int attempt)>& operation, const Sleeper& sleep) {
    if constexpr (std::is_void_v<Result>) {
        retryLoop(label, maxAttempts, minBackoff, logger, operation, sleep);
    } else {
        std::optional<Result> result;
        retryLoop(label, maxAttempts, minBackoff, logger, [&](int attempt) { result.emplace(operation(attempt)); },
                  sleep);
        return std::move(*result);
    }
}

}  // namespace velora
