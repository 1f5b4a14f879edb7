// A single-consumer stream of values with an unbounded buffer: feeders on any
// thread yield values, the consumer takes them in order with a blocking next().
//
//   auto [stream, feeder] = platform::dispatch::AsyncStream<int>::make();
//   feeder.onTermination([](auto why) { /* consumer gone or feeder finished */ });
//   std::thread producer([feeder] { feeder.yield(1); feeder.finish(); });
//   while (auto value = stream.next()) use(*value);   // none once finished and drained
//   producer.join();
//
// finish() lets the consumer drain what is buffered; finish(error) does the
// same and then makes next() throw the error once. The consumer stopping
// (cancel(), destroying the stream, or its thread's CancellationToken being
// cancelled while it reads) drops the buffer. Either way the termination
// callback runs exactly once, outside the stream's lock, on the thread that
// ended the stream, and later yields are ignored. When the last copy of a
// feeder is destroyed the stream finishes. A handler must not throw, and must
// not hold a feeder of its own stream (that copy would keep the stream alive).
#pragma once

#include "platform/dispatch/CancellationToken.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform::dispatch {

template <class T>
class AsyncStream {
public:
    enum class Termination { finished, cancelled };
    using TerminationHandler = std::function<void(Termination)>;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> buffer;
        bool finished = false;   // no more values; the buffer may still drain
        bool cancelled = false;  // the consumer stopped; the buffer is dropped
        bool terminated = false;
        std::exception_ptr error;  // thrown by next() once the buffer is drained
        TerminationHandler onTermination;

        // Ends the stream once; the handler is called after the lock is released.
        void terminate(Termination why) {
            TerminationHandler handler;
            {
                std::lock_guard lock(mutex);
                if (why == Termination::cancelled) {
                    cancelled = true;
                    buffer.clear();
                }
                finished = true;
                if (terminated) {
                    changed.notify_all();
                    return;
                }
                terminated = true;
                handler = std::move(onTermination);
                onTermination = nullptr;
                changed.notify_all();
            }
            if (handler) handler(why);
        }
    };

    // Finishes the stream when the last feeder copy goes away.
    struct FeederLife {
        explicit FeederLife(std::shared_ptr<State> fed) : state(std::move(fed)) {}
        FeederLife(const FeederLife&) = delete;
        FeederLife& operator=(const FeederLife&) = delete;
        ~FeederLife() { state->terminate(Termination::finished); }

        const std::shared_ptr<State> state;
    };

public:
    class Continuation {
    public:
        // Buffers the value; ignored once the stream has ended.
        void yield(T value) const {
            std::lock_guard lock(state()->mutex);
            if (state()->finished) return;
            state()->buffer.push_back(std::move(value));
            state()->changed.notify_one();
        }
        // No more values; the consumer still takes what is buffered.
        void finish() const { state()->terminate(Termination::finished); }
        // No more values; after what is buffered the consumer's next() throws
        // `error` (once). Ignored, error and all, once the stream has ended.
        void finish(std::exception_ptr error) const {
            {
                std::lock_guard lock(state()->mutex);
                if (!state()->finished) state()->error = std::move(error);
            }
            state()->terminate(Termination::finished);
        }

        // Replaces the handler; when the stream has already ended it runs at once
        // on this thread.
        void onTermination(TerminationHandler handler) const {
            std::optional<Termination> ended;
            {
                std::lock_guard lock(state()->mutex);
                if (!state()->terminated) {
                    state()->onTermination = std::move(handler);
                    return;
                }
                ended = state()->cancelled ? Termination::cancelled : Termination::finished;
            }
            if (handler) handler(*ended);
        }

        bool isTerminated() const {
            std::lock_guard lock(state()->mutex);
            return state()->terminated;
        }

        // Two feeders are equal when they feed the same stream.
        friend bool operator==(const Continuation& a, const Continuation& b) noexcept { return a.life_ == b.life_; }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<FeederLife> life) : life_(std::move(life)) {}
        const std::shared_ptr<State>& state() const { return life_->state; }

        std::shared_ptr<FeederLife> life_;
    };

    // A new stream and its feeder.
    static std::pair<AsyncStream, Continuation> make() {
        auto state = std::make_shared<State>();
        auto life = std::make_shared<FeederLife>(state);
        return {AsyncStream(state), Continuation(std::move(life))};
    }

    AsyncStream(AsyncStream&& other) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    // The consumer going away stops the stream.
    ~AsyncStream() { cancel(); }

    // The next value, waiting for one; none once the stream has ended and its
    // buffer is drained (after throwing the error it was finished with). Cancelling the calling thread's current token stops
    // the stream (as cancel() does) and gives none. One consumer thread only.
    std::optional<T> next() {
        if (!state_) return std::nullopt;
        const auto token = CancellationToken::current();
        if (auto taken = take(token, false)) return std::move(*taken);
        auto wake = token.onCancel([state = state_] {
            std::lock_guard lock(state->mutex);
            state->changed.notify_all();
        });
        if (auto taken = take(token, true)) return std::move(*taken);
        return std::nullopt;
    }

    // The consumer stops: the buffer is dropped, later yields are ignored and
    // next() gives none. Safe from any thread.
    void cancel() noexcept {
        if (state_) state_->terminate(Termination::cancelled);
    }

    // Values buffered and not yet taken.
    std::size_t bufferedCount() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->buffer.size();
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // An outer empty optional: nothing decided yet (only without waiting);
    // an inner one: the stream has ended for this consumer.
    std::optional<std::optional<T>> take(const CancellationToken& token, bool wait) {
        std::exception_ptr failure;
        {
            std::unique_lock lock(state_->mutex);
            const auto ready = [&] { return !state_->buffer.empty() || state_->finished || token.isCancelled(); };
            if (wait) {
                state_->changed.wait(lock, ready);
            } else if (!ready()) {
                return std::nullopt;
            }
            if (!token.isCancelled()) {
                if (!state_->buffer.empty()) {
                    std::optional<T> value(std::move(state_->buffer.front()));
                    state_->buffer.pop_front();
                    return value;
                }
                failure = std::exchange(state_->error, nullptr);
                if (!failure) return std::optional<T>();
            }
        }
        if (failure) std::rethrow_exception(failure);
        cancel();
        return std::optional<T>();
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
