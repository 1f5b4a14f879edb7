#include "platform/capture/BatchingMainloop.h"

#include "platform/capture/PulseError.h"

#include <poll.h>
#include <pulse/def.h>

#include <algorithm>

namespace platform::capture {

BatchingMainloop::BatchingMainloop(std::chrono::milliseconds gathering)
    : loop_(pa_mainloop_new()), gathering_(gathering) {
    // As libpulse's threaded loop failed before: a connection that could not be made.
    if (!loop_) throw PulseError("connect", PA_ERR_INTERNAL);
    pa_mainloop_set_poll_func(loop_, &BatchingMainloop::poll, this);
}

BatchingMainloop::~BatchingMainloop() {
    stop();
    pa_mainloop_free(loop_);
}

pa_mainloop_api* BatchingMainloop::api() const {
    return pa_mainloop_get_api(loop_);
}

void BatchingMainloop::start() {
    thread_ = std::thread([this] { run(); });
}

void BatchingMainloop::stop() {
    if (!thread_.joinable()) return;
    {
        Lock lock(*this);
        pa_mainloop_quit(loop_, 0);
    }
    {
        std::lock_guard guard(gatheringMutex_);
        stopping_ = true;
    }
    gatheringCut_.notify_all();
    thread_.join();
}

void BatchingMainloop::lock() {
    mutex_.lock();
}

void BatchingMainloop::unlock() {
    mutex_.unlock();
}

void BatchingMainloop::wait() {
    {
        std::lock_guard guard(gatheringMutex_);
        ++waiters_;
    }
    gatheringCut_.notify_all();
    signalled_.wait(mutex_);
    std::lock_guard guard(gatheringMutex_);
    --waiters_;
}

void BatchingMainloop::signal() {
    signalled_.notify_all();
}

void BatchingMainloop::wakeForEachMessageUntil(std::chrono::steady_clock::time_point until) {
    const auto wanted = until.time_since_epoch().count();
    auto current = eagerUntil_.load();
    while (current < wanted && !eagerUntil_.compare_exchange_weak(current, wanted)) {
    }
}

void BatchingMainloop::run() {
    std::lock_guard lock(mutex_);
    int result = 0;
    pa_mainloop_run(loop_, &result);
}

int BatchingMainloop::poll(pollfd* fds, unsigned long count, int timeout, void* self) {
    auto* loop = static_cast<BatchingMainloop*>(self);
    // Other threads reach the connection while this one gathers and polls.
    loop->mutex_.unlock();
    // What is ready already is read before any gathering: the library reads
    // one message of its socket per poll when no memory is shared with the
    // server, so gathering before each poll would read one message a
    // gathering, and the server would drop what could not wait.
    int ready = ::poll(fds, count, 0);
    // A timeout of zero: the loop has work due now (a deferred send, an
    // expired timer), so it does not gather.
    if (ready == 0 && timeout != 0) ready = ::poll(fds, count, loop->gather(timeout));
    loop->mutex_.lock();
    loop->lastWoke_ = std::chrono::steady_clock::now();
    return ready;
}

int BatchingMainloop::gather(int timeout) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    if (start.time_since_epoch().count() < eagerUntil_.load()) return timeout;
    auto until = lastWoke_ + gathering_;
    if (timeout > 0) until = std::min(until, start + milliseconds(timeout));
    std::unique_lock guard(gatheringMutex_);
    gatheringCut_.wait_until(guard, until, [this] { return waiters_ > 0 || stopping_; });
    if (timeout < 0) return timeout;
    const auto spent = duration_cast<milliseconds>(steady_clock::now() - start).count();
    return static_cast<int>(std::max<long long>(0, timeout - spent));
}

}  // namespace platform::capture
