/*
 * Connects a transcription that reports progress with a reader that consumes it at its own pace.
 * The emitter's mutex guards which stream is open, and each stream has its own mutex for its queue
 * and end state. The emitter's lock is taken first and streams never call back, so the two cannot
 * deadlock. Readers share ownership of the stream and can drain it after the emitter has let go.
 */
#include "velora/shared/ProgressEmitter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velora {

std::optional<double> ProgressStream::next() {
    std::unique_lock lock(mutex_);
    // The condition also covers values queued before the wait began and spurious wake-ups.
    changed_.wait(lock, [&] { return !values_.empty() || ended_; });
    return takeLocked();
}

std::optional<double> ProgressStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A timeout returns no value just as a normal end does, so that alone does not mean the stream
    // is over.
    if (!changed_.wait_for(lock, timeout, [&] { return !values_.empty() || ended_; })) return std::nullopt;
    return takeLocked();
}

std::optional<double> ProgressStream::tryNext() {
    std::unique_lock lock(mutex_);
    // An ended stream goes on to takeLocked, so a pending error is thrown here too.
    if (values_.empty() && !ended_) return std::nullopt;
    return takeLocked();
}

bool ProgressStream::isEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<double> ProgressStream::takeLocked() {
    // Buffered values come before the error, so a reader sees all progress made before a failure.
    if (!values_.empty()) {
        double value = values_.front();
        values_.pop_front();
        return value;
    }
    if (error_) {
        // Delivered once, like a throwing iterator that then reports its end.
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
    return std::nullopt;
}

void ProgressStream::yield(double value) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        values_.push_back(value);
    }
    // Notifying after the lock is released lets a woken reader take it at once.
    changed_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        // The first ending stands; a later one cannot replace its error.
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

ProgressEmitter::~ProgressEmitter() {
    // Taken without the lock, so no other call may still be running on the emitter.
    if (stream_) stream_->finish();
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (!stream_) {
        stream_ = std::make_shared<ProgressStream>();
        // Queued before the stream is handed out, so 0.0 precedes any report.
        stream_->yield(0.0);
    }
    return stream_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    // NaN is no fraction at all; passing it on would poison a progress display.
    if (!stream_ || std::isnan(progress)) return;
    // A report of 1.2 arrives as 1.0, and -0.1 as 0.0.
    stream_->yield(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!stream_) return;
    // Must precede finish, because an ended stream discards new values.
    stream_->yield(1.0);
    stream_->finish();
    // Returning to idle makes the next ensureSession open a fresh stream.
    stream_.reset();
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_) stream_->finish(std::move(error));
    stream_.reset();
}

} // namespace velora
