// Publishes the progress of one long transcription at a time as a stream of
// fractions 0.0...1.0 that ends normally or with the transcription's error.
//
//     auto stream = emitter.ensureSession();          // first value: 0.0
//     while (auto fraction = stream->next()) show(*fraction);  // throws on failure
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace velora {

class ProgressEmitter;

// The consumer side of one session: an unbounded, thread-safe queue of fractions.
// Values are buffered until read, so a late reader still sees all of them in order.
class ProgressStream {
public:
    // Blocks until a value or the end. Returns no value after a normal end; after an
    // end with an error, throws that error once (when the buffered values are drained),
    // and returns no value from then on.
    std::optional<double> next();
    // Like next(), but gives up and returns no value when nothing arrives in `timeout`.
    std::optional<double> next(std::chrono::milliseconds timeout);
    // Never blocks: no value when nothing is buffered right now (or after the end).
    std::optional<double> tryNext();

    // Whether the producer has ended the stream (values may still be buffered).
    bool isEnded() const;

private:
    friend class ProgressEmitter;

    void yield(double value);
    void finish(std::exception_ptr error = nullptr);
    // Requires the lock; pops a value, or delivers the end once nothing is left.
    std::optional<double> takeLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<double> values_;
    bool ended_ = false;
    std::exception_ptr error_;
};

// One call runs at a time. States: idle (no stream) and open (a stream being fed).
class ProgressEmitter {
public:
    ProgressEmitter() = default;
    // An open stream is ended normally so no reader is left waiting forever.
    ~ProgressEmitter();

    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    // The open session's stream, or a new session's (which starts with 0.0).
    std::shared_ptr<ProgressStream> ensureSession();
    // Yields `progress` clamped to 0...1 while a session is open; otherwise does nothing.
    void report(double progress);
    // Yields 1.0 and ends the stream normally; does nothing when idle.
    void finishSession();
    // Ends the open stream (if any) with `error` and returns to idle. Pass a real
    // error: a null one ends the stream as if it had finished normally.
    void failSession(std::exception_ptr error);

private:
    std::mutex mutex_;
    // The open session's stream; null when idle.
    std::shared_ptr<ProgressStream> stream_;
};

} // namespace velora
