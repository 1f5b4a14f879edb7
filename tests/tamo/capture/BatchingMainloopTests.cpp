// The loop that lets the server's messages gather: a thread waiting for an
// answer, a message that comes while a young recording wants each one read
// at once, and messages already waiting when the library has read one of
// them, must never sit out a gathering. The gathering here
// is an hour, so a fault hangs the test instead of passing slowly.
#include "platform/capture/BatchingMainloop.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace {

using platform::capture::BatchingMainloop;

constexpr std::chrono::milliseconds anHour = std::chrono::hours(1);

struct Flag {
    BatchingMainloop* loop;
    bool set = false;
    // Kept, once `keptAfter` messages in all are read, when somebody waits
    // for them without waiting on the loop.
    std::promise<void>* kept = nullptr;
    int keptAfter = 1;
    int read = 0;
};

void setAndSignal(Flag& flag) {
    flag.set = true;
    ++flag.read;
    if (flag.kept && flag.read >= flag.keptAfter) std::exchange(flag.kept, nullptr)->set_value();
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

    void send(int count = 1) {
        const std::string bytes(static_cast<std::size_t>(count), 'm');
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), count);
    }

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

// The library reads one message of its socket per poll when it shares no
// memory with the server; the rest must be read before the loop gathers.
TEST(BatchingMainloop, ReadsEveryMessageAlreadyWaitingBeforeItGathers) {
    BatchingMainloop loop(anHour);
    Flag flag{&loop};
    Messages messages(loop, flag);
    std::promise<void> read;
    std::future<void> allRead = read.get_future();
    flag.kept = &read;
    flag.keptAfter = 5;
    // Waiting before the loop's first poll: sent after it, they could come
    // while that poll gathers, which nothing here cuts short.
    messages.send(5);
    loop.start();
    allRead.wait();
}

}  // namespace
