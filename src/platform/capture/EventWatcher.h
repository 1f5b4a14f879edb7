// What the watchers of the server's events share: the recordings of each
// program and of each output's monitor both hear of streams or outputs that
// come and go, ask the server about them, and keep a recording of each. A
// watcher holds its loop, its subscriber, its queries, its recordings by
// index and those that ended; it hears events through onEvent(type, index).
// Everything here runs on the loop's thread or with it locked.
#pragma once

#include "platform/capture/PulseClient.h"
#include "platform/capture/PulseError.h"
#include "platform/capture/PulseLoop.h"
#include "platform/capture/RecordStreamState.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

struct EventWatcher {
    // A query of a watcher, with what its callback reaches.
    template <typename Question>
    struct Query {
        pa_operation* operation;
        std::unique_ptr<Question> question;
    };

    // Subscribes the watcher to the server's events. Throws PulseError with
    // the step "subscribe".
    template <typename Watcher>
    static void watch(Watcher& state, std::chrono::milliseconds timeout) {
        int subscriber = 0;
        auto onEvent = [&state](pa_subscription_event_type_t type, std::uint32_t index) { state.onEvent(type, index); };
        if (!state.loop->subscribe(subscriber, onEvent, timeout)) throw PulseError("subscribe", state.loop->error());
        state.subscriber = subscriber;
    }

    // Starts `recording` of `device` (of the sink input `monitorOf` alone
    // when given) as the watcher's recording `index`; it tells every end,
    // also one before it starts, to its onGone. Returns it; none when it
    // could not connect, after telling `onFailure` the server's error.
    template <typename Watcher>
    static RecordStreamState* open(Watcher& state, std::uint32_t index, std::unique_ptr<RecordStreamState> recording,
                                   const std::string& device, std::optional<std::uint32_t> monitorOf,
                                   PulseClient::Moves moves, const std::function<void(int code)>& onFailure) {
        recording->loop = state.loop;
        recording->tellsEndBeforeStart = true;
        if (auto failure = recording->connect(device, monitorOf, moves)) {
            recording->release();
            onFailure(failure->code);
            return nullptr;
        }
        return state.recordings.emplace(index, std::move(recording)).first->second.get();
    }

    // The recording `index` ended on its own: it waits among the ended ones
    // until no callback of its runs (this runs inside one). False when the
    // watcher holds no such recording.
    template <typename Watcher>
    static bool retire(Watcher& state, std::uint32_t index) {
        auto found = state.recordings.find(index);
        if (found == state.recordings.end()) return false;
        state.ended.push_back(std::move(found->second));
        state.recordings.erase(found);
        return true;
    }

    // Releases the recordings that ended and forgets the queries that were
    // answered.
    template <typename Watcher>
    static void collect(Watcher& state) {
        for (auto& ended : state.ended) ended->release();
        state.ended.clear();
        std::erase_if(state.queries, [](auto& query) {
            if (pa_operation_get_state(query.operation) == PA_OPERATION_RUNNING) return false;
            pa_operation_unref(query.operation);
            return true;
        });
    }

    // Ends the subscription, the queries and every recording; no callback
    // of them runs after.
    template <typename Watcher>
    static void stopWatching(Watcher& state) {
        if (state.subscriber) state.loop->subscribers.erase(*state.subscriber);
        state.subscriber.reset();
        // A cancelled query never calls back.
        for (auto& query : state.queries) {
            if (pa_operation_get_state(query.operation) == PA_OPERATION_RUNNING) pa_operation_cancel(query.operation);
            pa_operation_unref(query.operation);
        }
        state.queries.clear();
        for (auto& [index, recording] : state.recordings) recording->release();
        state.recordings.clear();
        collect(state);
    }
};

}  // namespace platform::capture
