/*
 * Runs an operation until it succeeds, fails for good or uses up its attempts. Each failure is
 * first stripped of a possible Retry-After wrapper, then classified by error kind, and the wait is
 * worked out from the attempt number and the server's hint. The wait goes to the sleeper passed
 * in, else to a process-wide override, else to the thread's cancellation token. The override is
 * the one piece of shared state here and is guarded by its own mutex.
 */
#include "velora/shared/download/RetryPolicy.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/ErrorChain.h"
#include "platform/error/URLError.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/download/DownloadError.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace velora {

namespace {

using platform::URLError;

// Seconds. Limits the server's hint only; the exponential back-off may grow past it.
constexpr double maximumServerWait = 30;

bool isRetryableURLCode(std::int64_t code) {
    switch (static_cast<URLError::Code>(code)) {
        case URLError::Code::timedOut:
        case URLError::Code::cannotConnectToHost:
        case URLError::Code::cannotFindHost:
        case URLError::Code::networkConnectionLost:
        case URLError::Code::notConnectedToInternet:
        case URLError::Code::dnsLookupFailed:
        case URLError::Code::secureConnectionFailed:
        case URLError::Code::resourceUnavailable: return true;
        default: return false;
    }
}

// Tells a 503, worth another try, from a 404, which is not. A null pointer or an error of another
// type counts as no server error.
bool isServerErrorStatus(const std::exception_ptr& underlying) {
    try {
        if (underlying) std::rethrow_exception(underlying);
    } catch (const platform::DomainError& error) {
        return error.domain() == "HTTP" && error.code() >= 500 && error.code() <= 599;
    } catch (...) {
    }
    return false;
}

std::mutex defaultSleeperMutex;
RetryPolicy::Sleeper& defaultSleeperOverride() {
    static RetryPolicy::Sleeper sleeper;
    return sleeper;
}

bool defaultSleep(std::chrono::nanoseconds duration) {
    RetryPolicy::Sleeper sleeper;
    {
        // The sleeper is copied under the mutex and called after its release, so a long wait
        // blocks neither other retry loops nor the end of a ScopedDefaultSleeper.
        std::lock_guard lock(defaultSleeperMutex);
        sleeper = defaultSleeperOverride();
    }
    if (sleeper) return sleeper(duration);
    return platform::dispatch::CancellationToken::current().sleepFor(duration);
}

}  // namespace

RetryPolicy::ScopedDefaultSleeper::ScopedDefaultSleeper(Sleeper sleeper) {
    std::lock_guard lock(defaultSleeperMutex);
    defaultSleeperOverride() = std::move(sleeper);
}

RetryPolicy::ScopedDefaultSleeper::~ScopedDefaultSleeper() {
    std::lock_guard lock(defaultSleeperMutex);
    defaultSleeperOverride() = nullptr;
}

// NaN and negative hints become 0, which means no hint, so the back-off alone decides. An infinite
// hint passes here and is cut to the cap in delayAfter.
RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : underlying_(std::move(underlying)),
      retryAfter_(std::isnan(retryAfter) || retryAfter < 0 ? 0 : retryAfter),
      description_(platform::describeError(underlying_)) {}

bool RetryPolicy::isRetryable(const std::exception& error) {
    if (const auto* download = dynamic_cast<const DownloadError*>(&error)) {
        switch (download->kind()) {
            case DownloadError::Kind::rateLimited:
            case DownloadError::Kind::stalled:
            // Covers a resume answered from the wrong byte, which StreamingDownloadDelegate
            // reports as this kind.
            case DownloadError::Kind::invalidArtifact: return true;
            case DownloadError::Kind::downloadFailed: return isServerErrorStatus(download->underlying());
            default: return false;
        }
    }
    if (const auto* domainError = dynamic_cast<const platform::DomainError*>(&error)) {
        return domainError->domain() == platform::errorDomain::url && isRetryableURLCode(domainError->code());
    }
    return false;
}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return isRetryable(exception);
    } catch (...) {
    }
    return false;
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) { return platform::isCancellation(error); }
bool RetryPolicy::isCancellation(const std::exception& error) { return platform::isCancellation(error); }

// The larger of back-off and capped hint wins. With minBackoff 1, attempt 3 backs off 1 × 2^2 = 4
// s: a hint of 10 gives 10 s, a hint of 120 gives 30 s, and a hint of 4 gives 4 s but is not
// credited to the server, because it changed nothing.
RetryPolicy::Delay RetryPolicy::delayAfter(int attempt, double minBackoff, double retryAfter) {
    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    const double capped = std::min(retryAfter, maximumServerWait);
    if (backoff <= capped) return {capped, backoff < capped};
    return {backoff, false};
}

void RetryPolicy::retryLoop(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                            const std::function<void(int attempt)>& operation, const Sleeper& sleep) {
    if (maxAttempts < 1) throw std::invalid_argument("RetryPolicy.withRetry needs maxAttempts of at least 1");
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr effective;
        double hint = 0;
        try {
            operation(attempt);
            return;
        } catch (const RetryAfterHint& wrapped) {
            // Unwrapped before the check below, so both the retry decision and the final throw see
            // the real error.
            effective = wrapped.underlying();
            hint = wrapped.retryAfter();
        } catch (...) {
            effective = std::current_exception();
        }
        // Checked before the wait, so the last failed attempt throws at once instead of sleeping
        // first.
        if (attempt >= maxAttempts || !isRetryable(effective)) std::rethrow_exception(effective);

        const Delay delay = delayAfter(attempt, minBackoff, hint);
        logger.warning("Download attempt " + std::to_string(attempt) + " for " + std::string(label) +
                       " failed: " + platform::describeError(effective) + ". Retrying in " +
                       platform::text::formatFixed(delay.seconds, 1) + "s" +
                       (delay.fromServer ? " (server Retry-After)" : "") + ".");
        const auto nanoseconds = std::chrono::nanoseconds(static_cast<std::int64_t>(delay.seconds * 1e9));
        const bool slept = sleep ? sleep(nanoseconds) : defaultSleep(nanoseconds);
        // A wait cut short replaces the download's own error, so the caller sees a cancellation
        // and not the failure that led to the wait.
        if (!slept) throw platform::CancellationError();
    }
}

}  // namespace velora
