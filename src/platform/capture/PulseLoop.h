// The threaded main loop and context of one connection to the sound server,
// which the client and every stream and watcher of it share. Every libpulse
// call happens with the loop locked (or on the loop's thread, inside a
// callback).
#pragma once

#include "platform/capture/BatchingMainloop.h"
#include "platform/capture/OutputPace.h"
#include "platform/capture/PulseError.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::capture {

// A sink as a lookup by name finds it.
struct SinkDetails {
    std::uint32_t index = 0;
    std::string monitorName;
};

struct PulseLoop {
    using Subscriber = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;

    // How long the loop lets the server's messages gather once woken (see
    // BatchingMainloop). During a call with two players this process used
    // about 2% of a core when woken for every message, 1.5% gathering for
    // 20 ms, 1% for 40 ms and 0.9% for 60 and for 100 ms: beyond that the
    // work on the sound itself is what is left.
    static constexpr std::chrono::milliseconds gathering{60};

    std::unique_ptr<BatchingMainloop> mainloop;
    pa_context* context = nullptr;
    pa_stream* playback = nullptr;
    std::atomic<std::int64_t> soundEnd{0};  // when the last sound played here may still be heard
    // Who hears the server's events, and which events the server sends.
    std::map<int, Subscriber> subscribers;
    int nextSubscriber = 0;
    bool subscribed = false;
    // The newest moment a server reply on this connection was current (a
    // timing report's).
    std::optional<std::chrono::system_clock::time_point> latestServerMoment;
    // A report of the server's, read on the loop's thread.
    void serverWasCurrentAt(std::chrono::system_clock::time_point moment);
    // The earliest moment at which what was read just now can have
    // happened at the server: replies and events reach this process in the
    // order the server sent them, so an event read now was sent after the
    // newest reply read before it. When this process falls behind on a busy
    // machine, now is later than that by as much as it fell behind.
    std::chrono::system_clock::time_point serverMomentOfLatestEvent() const;
    // New streams told of whose details the server has not sent yet, by
    // when they were told of: until they come, nothing after that moment is
    // settled.
    std::multiset<std::chrono::system_clock::time_point> appearancesAwaited;
    // The moment up to which every event of the server's has been read and
    // every stream it told of is known in full.
    std::chrono::system_clock::time_point settledUntil() const;
    // This connection as the server knows it.
    std::string server;
    std::optional<std::uint32_t> clientIndex;
    // Until when a young record stream of each source wants the others'
    // timing reports at every block (see RecordBlockPolicy), by source index.
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> pairingWanted;
    // The pace the recordings of each output's monitor ask of it.
    OutputPace pace;

    // Connects to the server named by PULSE_SERVER (or the default one) and
    // waits at most `timeout`. Throws PulseError("connect", code).
    static std::unique_ptr<PulseLoop> open(const std::string& applicationName, std::chrono::milliseconds timeout);

    PulseLoop() = default;
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    using Lock = BatchingMainloop::Lock;

    void signal() { mainloop->signal(); }

    // Waits with the loop locked until `done` holds or `timeout` passes;
    // callbacks that change what `done` reads must signal the loop.
    template <class Done>
    bool waitUntil(Done done, std::chrono::milliseconds timeout) {
        struct Timer {
            PulseLoop* loop;
            bool expired = false;
        } timer{this};
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * 1000);
        pa_mainloop_api* api = mainloop->api();
        pa_time_event* event = api->time_new(
            api, &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                t->loop->signal();
            },
            &timer);
        while (!done() && !timer.expired) mainloop->wait();
        api->time_free(event);
        return done();
    }

    // Waits with the loop locked until `stream` is ready or failed, at most
    // `timeout`; true when it settled either way.
    bool settle(pa_stream* stream, std::chrono::milliseconds timeout);

    // Runs a query operation to its end; false when it did not finish in time
    // or the connection went away meanwhile.
    bool finish(pa_operation* operation, std::chrono::milliseconds timeout);

    int error() const { return context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED; }

    // Runs a query operation to its end; throws PulseError(step, code) when
    // it could not be sent or did not finish: the server's error when the
    // connection went away, else a timeout (the context's last error would
    // be an older query's then).
    void complete(pa_operation* operation, const std::string& step, std::chrono::milliseconds timeout);

    // The sink `name`; none when the server has no such sink. Throws as complete().
    std::optional<SinkDetails> sink(const std::string& name, std::chrono::milliseconds timeout);

    // Adds a subscriber of the events of playback streams and output
    // devices; false when the server would not send them.
    bool subscribe(int& id, Subscriber subscriber, std::chrono::milliseconds timeout);

private:
    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data);
};

}  // namespace platform::capture
