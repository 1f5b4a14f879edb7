#include "platform/dispatch/CancellationToken.h"

#include <condition_variable>
#include <mutex>

namespace platform::dispatch {

namespace {
thread_local CancellationScope* innermostScope = nullptr;
}  // namespace

CancellationToken::CancellationToken() = default;

void CancellationToken::cancel() const noexcept {
    source_.request_stop();
}

bool CancellationToken::isCancelled() const noexcept { return source_.stop_requested(); }

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancellationError();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    // A failure escaping a callback would end the process inside cancel(); the
    // canceller cannot act on it anyway, so it is dropped.
    std::function<void()> guarded = [callback = std::move(callback)] {
        try {
            callback();
        } catch (...) {
        }
    };
    return Registration(std::make_unique<Registration::Callback>(source_.get_token(), std::move(guarded)));
}

bool CancellationToken::sleepFor(std::chrono::nanoseconds duration) const {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Wakes early only through the stop token; the predicate never holds.
    wake.wait_for(lock, source_.get_token(), duration, [] { return false; });
    return !isCancelled();
}

CancellationToken CancellationToken::current() {
    // A fresh token rather than a shared one, so that cancelling what this
    // returns cannot cancel other threads' work.
    return innermostScope ? innermostScope->token_ : CancellationToken();
}

CancellationScope::CancellationScope(CancellationToken token)
    : token_(std::move(token)), outer_(innermostScope) {
    innermostScope = this;
}

CancellationScope::~CancellationScope() { innermostScope = outer_; }

}  // namespace platform::dispatch
