// The thread that runs one connection's libpulse main loop, with the lock,
// wait and signal every other thread uses to reach it (as libpulse's own
// threaded loop offers), and one difference: it wakes less often.
//
// Why: during a call the server sends a message for every block of every
// recording, and of every output it renders for them, at the rates the
// call's own programs ask for: hundreds a second. Woken for each one, this
// process spent more of a core switching to the loop's thread than on the
// sound. Once woken, this loop lets the messages of a short while (the
// gathering) arrive before it polls again, and then reads them all at once.
// Nothing is lost meanwhile: the server keeps what it sent until it is read,
// and every moment the capture places sound by comes from the server's own
// clock, not from when a message was read. A thread waiting for an answer
// cuts the gathering short, so queries answer as fast as before. So does a
// young recording, for as long as it says: the server's timing reports place
// its first sample closest when it is asked at every block, and a loop that
// gathers asks at most once a gathering.
//
//   BatchingMainloop loop(std::chrono::milliseconds(40));
//   pa_context* context = pa_context_new(loop.api(), "name");
//   loop.start();
//   { BatchingMainloop::Lock lock(loop); /* libpulse calls */ loop.wait(); }
#pragma once

#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct pollfd;

namespace platform::capture {

class BatchingMainloop {
public:
    explicit BatchingMainloop(std::chrono::milliseconds gathering);
    ~BatchingMainloop();
    BatchingMainloop(const BatchingMainloop&) = delete;
    BatchingMainloop& operator=(const BatchingMainloop&) = delete;

    pa_mainloop_api* api() const;
    // Starts the loop's thread; stop() (or the destructor) ends it. Neither
    // may be called with the lock held.
    void start();
    void stop();

    // Every libpulse call outside the loop's own callbacks is made with the
    // loop locked. The lock may be taken again by the thread that holds it.
    void lock();
    void unlock();
    struct Lock {
        explicit Lock(BatchingMainloop& loop) : loop(loop) { loop.lock(); }
        ~Lock() { loop.unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        BatchingMainloop& loop;
    };

    // With the lock held once, from another thread than the loop's: waits
    // until a callback signals. Releases the lock meanwhile.
    void wait();
    // Wakes every thread in wait(); from a callback of the loop's.
    void signal();

    // Until `until`, the loop wakes for every message, as if it did not
    // gather; a later call may extend this, never shorten it.
    void wakeForEachMessageUntil(std::chrono::steady_clock::time_point until);

private:
    static int poll(pollfd* fds, unsigned long count, int timeout, void* self);
    void run();
    // Lets messages gather until the gathering since the last wake has
    // passed, `timeout` ends, a thread waits or the loop stops; returns what
    // is left of `timeout` (negative: none).
    int gather(int timeout);

    pa_mainloop* loop_;
    const std::chrono::milliseconds gathering_;
    std::recursive_mutex mutex_;
    std::condition_variable_any signalled_;
    // Guards what cuts a gathering short, apart from the loop's lock, which
    // is released while the loop polls.
    std::mutex gatheringMutex_;
    std::condition_variable gatheringCut_;
    int waiters_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point lastWoke_{};
    // Set by the loop's callbacks, read by its poll: both on its thread,
    // but a caller holding the lock elsewhere may set it too.
    std::atomic<std::chrono::steady_clock::rep> eagerUntil_{0};
    std::thread thread_;
};

}  // namespace platform::capture
