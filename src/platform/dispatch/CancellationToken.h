// Cooperative cancellation shared between the code that asks a long operation
// to stop and the operation itself. Copies of a token share one state:
//
//   platform::dispatch::CancellationToken token;
//   std::thread worker([token] { while (work()) token.throwIfCancelled(); });
//   token.cancel();   // from anywhere; the worker throws CancellationError
#pragma once

#include "platform/error/CancellationError.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform::dispatch {

using CancellationError = platform::CancellationError;

class CancellationToken {
public:
    // Keeps an onCancel callback registered; destroying it unregisters the
    // callback and, when the callback is running on another thread, waits for
    // it to finish, so the callback never outlives what it captured.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept = default;
        Registration& operator=(Registration&&) noexcept = default;
        ~Registration() = default;

    private:
        friend class CancellationToken;
        using Callback = std::stop_callback<std::function<void()>>;
        explicit Registration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
        std::unique_ptr<Callback> callback_;
    };

    // A new, not yet cancelled state.
    CancellationToken();

    // Marks the state cancelled, runs the registered callbacks once (on this
    // thread) and wakes every sleepFor. Later calls do nothing.
    void cancel() const noexcept;
    bool isCancelled() const noexcept;
    void throwIfCancelled() const;

    // Runs `callback` once when the token is cancelled, or at once on this
    // thread when it already is. Keep the registration for as long as the
    // callback may run.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

    // Sleeps for `duration` or until cancelled, whichever comes first.
    // Returns true when the whole duration passed without cancellation.
    bool sleepFor(std::chrono::nanoseconds duration) const;

    // The token of the running thread: the one installed by the innermost
    // live CancellationScope, or else a fresh token nobody else holds.
    static CancellationToken current();

    // Two tokens are equal when they share one state.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
        return a.source_ == b.source_;
    }

private:
    // Cancelling changes the shared state, not the handle, so it is const.
    mutable std::stop_source source_;
};

// Installs a token as the running thread's current token for the scope's life.
class CancellationScope {
public:
    explicit CancellationScope(CancellationToken token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    friend class CancellationToken;
    CancellationToken token_;
    CancellationScope* outer_;
};

}  // namespace platform::dispatch
