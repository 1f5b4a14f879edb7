/*
 * Connects to the sound server on a PulseAudio mainloop thread and turns its subscription events
 * into a counter that a test thread can sleep on. The constructor goes through connecting and
 * subscribing under the mainloop lock, waking on the callbacks' signals. Later callbacks go
 * through note(), which has its own mutex and condition variable, so wait() never touches the
 * mainloop.
 */
#include "support/pulse/ServerChanges.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace tamo::testing {

// Lives on the heap because the callbacks keep its plain address. `subscribed` is guarded by the
// mainloop lock; the counters and `gone` by `mutex`.
struct ServerChanges::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t changes = 0;
    std::uint64_t seen = 0;
    bool gone = false;
    bool subscribed = false;

    void note(bool serverGone) {
        {
            const std::lock_guard lock(mutex);
            // Losing the server counts as a change too, or a waiting test would sleep on to its
            // deadline.
            ++changes;
            gone = gone || serverGone;
        }
        changed.notify_all();
    }

    ~State() {
        // The thread is stopped first, so no callback runs beside the teardown. Disconnecting may
        // still call the state callback, which signals the loop, so the loop is freed last.
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }
};

namespace {

pa_subscription_mask_t maskOf(ServerChanges::Streams streams) {
    return streams == ServerChanges::Streams::playback ? PA_SUBSCRIPTION_MASK_SINK_INPUT
                                                       : PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT;
}

}  // namespace

ServerChanges::ServerChanges(Streams streams) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.loop = pa_threaded_mainloop_new();
    state.context = pa_context_new(pa_threaded_mainloop_get_api(state.loop), "test server changes");
    pa_context_set_state_callback(
        state.context,
        [](pa_context* context, void* data) {
            auto& owner = *static_cast<State*>(data);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) owner.note(true);
            pa_threaded_mainloop_signal(owner.loop, 0);
        },
        &state);
    pa_context_set_subscribe_callback(
        state.context, [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
            static_cast<State*>(data)->note(false);
        },
        &state);
    // Held from before the thread starts, so no state change slips in between a check and the wait
    // below; waiting releases the lock.
    pa_threaded_mainloop_lock(state.loop);
    pa_threaded_mainloop_start(state.loop);
    bool ok = pa_context_connect(state.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        const auto now = pa_context_get_state(state.context);
        if (now == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(now)) ok = false;
        else pa_threaded_mainloop_wait(state.loop);
    }
    pa_operation* subscribing = nullptr;
    if (ok) {
        subscribing = pa_context_subscribe(
            state.context, maskOf(streams),
            [](pa_context*, int success, void* data) {
                auto& owner = *static_cast<State*>(data);
                owner.subscribed = success != 0;
                pa_threaded_mainloop_signal(owner.loop, 0);
            },
            &state);
        ok = subscribing != nullptr;
    }
    // The context is checked as well, as a lost connection must end this wait too.
    while (ok && pa_operation_get_state(subscribing) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(state.context))) ok = false;
        else pa_threaded_mainloop_wait(state.loop);
    }
    if (subscribing) pa_operation_unref(subscribing);
    ok = ok && state.subscribed;
    pa_threaded_mainloop_unlock(state.loop);
    // Thrown after unlocking, because state_ is destroyed on the way out and stopping the loop
    // needs its lock free.
    if (!ok) throw std::runtime_error("the sound server refused to report its changes");
}

ServerChanges::~ServerChanges() = default;

bool ServerChanges::wait(std::chrono::steady_clock::time_point until) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    // Compares counters, so changes made between two calls are not lost: with 5 changes and 2 seen
    // it returns at once, and those three count as one wake-up.
    const bool changed = state.changed.wait_until(lock, until, [&] { return state.changes != state.seen; });
    state.seen = state.changes;
    return changed && !state.gone;
}

}  // namespace tamo::testing
