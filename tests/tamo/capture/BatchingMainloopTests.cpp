// The loop that lets the server's messages gather: a thread waiting for an
// answer, and a message that comes while a young recording wants each one
// read at once, must never sit out a gathering. The gathering here
// is an hour, so a fault hangs the test instead of passing slowly.
#include "platform/capture/BatchingMainloop.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

namespace {

using platform::capture::BatchingMainloop;

constexpr std::chrono::milliseconds anHour = std::chrono::hours(1);

struct Flag {
    BatchingMainloop* loop;
    bool set = false;
    // Kept when somebody waits for the flag without waiting on the loop.
    std::promise<void>* kept = nullptr;
};

void setAndSignal(Flag& flag) {
    flag.set = true;
    if (flag.kept) flag.kept->set_value();
    flag.loop->signal();
}

// Locked: a timer due now, whose callback sets the flag and signals.
pa_time_event* timerDueNow(BatchingMainloop& loop, Flag& flag) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    pa_mainloop_api* api = loop.api();
    return api->time_new(
        api, &now,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            setAndSignal(*static_cast<Flag*>(data));
        },
        &flag);
}

// A pipe the loop reads as it reads the server's socket: each byte is a
// message, and reading one sets the flag. Stops the loop when it goes.
class Messages {
public:
    Messages(BatchingMainloop& loop, Flag& flag) : loop_(loop) {
        EXPECT_EQ(::pipe(fds_.data()), 0);
        BatchingMainloop::Lock lock(loop);
        pa_mainloop_api* api = loop.api();
        event_ = api->io_new(
            api, fds_[0], PA_IO_EVENT_INPUT,
            [](pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* data) {
                char byte = 0;
                if (::read(fd, &byte, 1) == 1) setAndSignal(*static_cast<Flag*>(data));
            },
            &flag);
    }
    ~Messages() {
        {
            BatchingMainloop::Lock lock(loop_);
            loop_.api()->io_free(event_);
        }
        loop_.stop();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    void send() { EXPECT_EQ(::write(fds_[1], "m", 1), 1); }

private:
    BatchingMainloop& loop_;
    std::array<int, 2> fds_{};
    pa_io_event* event_ = nullptr;
};

TEST(BatchingMainloop, AThreadWaitingForAnAnswerCutsTheGatheringShort) {
    BatchingMainloop loop(anHour);
    loop.start();
    // The first wake starts a gathering; each later answer must come
    // within it, because its asker waits.
    for (int round = 0; round < 3; ++round) {
        Flag flag{&loop};
        BatchingMainloop::Lock lock(loop);
        pa_time_event* timer = timerDueNow(loop, flag);
        while (!flag.set) loop.wait();
        loop.api()->time_free(timer);
    }
}

TEST(BatchingMainloop, AMessageThatArrivesWhileItGathersIsReadForTheWaiter) {
    BatchingMainloop loop(anHour);
    Flag flag{&loop};
    Messages messages(loop, flag);
    loop.start();
    for (int round = 0; round < 3; ++round) {
        BatchingMainloop::Lock lock(loop);
        flag.set = false;
        // Sent by another party, as the server sends: the loop learns of it
        // only by polling.
        std::thread server([&] { messages.send(); });
        while (!flag.set) loop.wait();
        server.join();
    }
}

TEST(BatchingMainloop, ReadsEachMessageAtOnceWhileAskedTo) {
    BatchingMainloop loop(anHour);
    Flag flag{&loop};
    Messages messages(loop, flag);
    {
        BatchingMainloop::Lock lock(loop);
        loop.wakeForEachMessageUntil(std::chrono::steady_clock::now() + anHour);
    }
    loop.start();
    // Nobody waits on the loop here: only the wish to read at once wakes it
    // for the second message, which comes after the first wake.
    for (int round = 0; round < 2; ++round) {
        std::promise<void> read;
        std::future<void> readNow = read.get_future();
        {
            BatchingMainloop::Lock lock(loop);
            flag.kept = &read;
        }
        messages.send();
        readNow.wait();
        BatchingMainloop::Lock lock(loop);
        flag.kept = nullptr;
    }
}

}  // namespace
