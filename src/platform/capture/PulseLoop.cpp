/*
 * Opens a connection to the sound server, runs queries on it as if they were synchronous, and
 * tears it down again. A query starts a libpulse operation and sleeps in `waitUntil`; the callback
 * on the loop's thread fills in the answer and signals, which makes the waiter test its condition
 * again. `finish` is the common end of these operations, with `complete` adding the throw and
 * `sink` a result. Server events take another path, from one context callback to each entry in
 * `subscribers`. The remaining methods date what was read, so callers can tell up to which moment
 * their picture of the server holds.
 */
#include "platform/capture/PulseLoop.h"

#include "platform/capture/OwnConnections.h"

#include <algorithm>
#include <utility>

namespace platform::capture {

std::unique_ptr<PulseLoop> PulseLoop::open(const std::string& applicationName, std::chrono::milliseconds timeout) {
    auto loop = std::make_unique<PulseLoop>();
    loop->mainloop = std::make_unique<BatchingMainloop>(gathering);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
    loop->context = pa_context_new_with_proplist(loop->mainloop->api(),
                                                 applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (!loop->context) throw PulseError("connect", PA_ERR_INTERNAL);
    PulseLoop* raw = loop.get();
    // Set before connecting, so that no change of state passes without waking a waiter. It also
    // wakes the waits in `finish` when the connection is lost later.
    pa_context_set_state_callback(
        loop->context, [](pa_context*, void* data) { static_cast<PulseLoop*>(data)->signal(); }, raw);
    if (pa_context_connect(loop->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw PulseError("connect", loop->error());
    // Until the loop's thread starts, nothing else touches the context, which is why the setup
    // above takes no lock.
    loop->mainloop->start();
    // Declared after `loop`, so a throw below releases the lock before the destructor stops the
    // main loop.
    Lock lock(*loop->mainloop);
    bool settled = loop->waitUntil(
        [&] {
            auto state = pa_context_get_state(loop->context);
            // A failed state ends the wait too, so a refused connection is reported at once and
            // not after the whole timeout.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeout);
    if (!settled) throw PulseError("connect", PA_ERR_TIMEOUT);
    if (pa_context_get_state(loop->context) != PA_CONTEXT_READY) throw PulseError("connect", loop->error());
    pa_context_set_subscribe_callback(loop->context, &PulseLoop::onEvent, raw);
    const char* server = pa_context_get_server(loop->context);
    loop->server = server ? server : "";
    const std::uint32_t index = pa_context_get_index(loop->context);
    // Without a valid index `clientIndex` stays empty, and the destructor then has nothing to take
    // out of `OwnConnections`.
    if (index != PA_INVALID_INDEX) {
        loop->clientIndex = index;
        OwnConnections::instance().add(loop->server, index);
    }
    return loop;
}

// Also runs on an object that `open` left half built by throwing, hence the checks. The main loop
// stops first, so no callback runs during the teardown, and is freed last, because the context was
// created on its API.
PulseLoop::~PulseLoop() {
    if (clientIndex) OwnConnections::instance().remove(server, *clientIndex);
    if (mainloop) mainloop->stop();
    if (playback) pa_stream_unref(playback);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    mainloop.reset();
}

void PulseLoop::serverWasCurrentAt(std::chrono::system_clock::time_point moment) {
    if (!latestServerMoment || moment > *latestServerMoment) latestServerMoment = moment;
}

std::chrono::system_clock::time_point PulseLoop::serverMomentOfLatestEvent() const {
    // A reply sent in the same turn of the server's loop as the event may
    // be a little younger than what the event tells of.
    constexpr auto sameTurn = std::chrono::milliseconds(20);
    const auto now = std::chrono::system_clock::now();
    // A report 300 ms old gives 320 ms ago; one 5 s old is capped at 2 s and gives 2.02 s ago.
    // With no report, or one not before now, the answer is 20 ms ago.
    if (!latestServerMoment || *latestServerMoment >= now) return now - sameTurn;
    // A report that old means none came for a while: it says little then.
    return std::max(*latestServerMoment, now - std::chrono::seconds(2)) - sameTurn;
}

std::chrono::system_clock::time_point PulseLoop::settledUntil() const {
    const auto latest = serverMomentOfLatestEvent();
    // The multiset is sorted, so its first entry is the stream that has waited longest.
    return appearancesAwaited.empty() ? latest : std::min(latest, *appearancesAwaited.begin());
}

bool PulseLoop::settle(pa_stream* stream, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            auto now = pa_stream_get_state(stream);
            return now == PA_STREAM_READY || !PA_STREAM_IS_GOOD(now);
        },
        timeout);
}

// Takes over the caller's reference: a non-null operation is released here whatever the outcome,
// and must not be used afterwards.
bool PulseLoop::finish(pa_operation* operation, std::chrono::milliseconds timeout) {
    if (!operation) return false;
    bool done = waitUntil(
        [&] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        },
        timeout);
    // The wait also ends when the connection fails or the operation is cancelled, so only the DONE
    // state counts as success.
    bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // Cancelling keeps the callback from running later, when its data, such as `answer` in `sink`,
    // has left the stack.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return completed;
}

void PulseLoop::complete(pa_operation* operation, const std::string& step, std::chrono::milliseconds timeout) {
    if (!operation) throw PulseError(step, error());
    if (finish(operation, timeout)) return;
    throw PulseError(step, PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ? PA_ERR_TIMEOUT : error());
}

std::optional<SinkDetails> PulseLoop::sink(const std::string& name, std::chrono::milliseconds timeout) {
    struct Answer {
        PulseLoop* loop;
        std::optional<SinkDetails> sink;
    } answer{this, {}};
    pa_operation* operation = pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* a = static_cast<Answer*>(data);
            // The end of the list, or an error, comes as a further call with nonzero `eol` and no
            // sink. The name is copied because `info` is only valid during the callback.
            if (info && eol == 0)
                a->sink = SinkDetails{info->index, info->monitor_source_name ? info->monitor_source_name : ""};
            a->loop->signal();
        },
        &answer);
    // An unknown name ends the operation with an error: the answer stays none.
    complete(operation, "sink info", timeout);
    return answer.sink;
}

void PulseLoop::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* loop = static_cast<PulseLoop*>(data);
    // A subscriber must not erase its own entry from here, since the iteration still stands on it.
    for (auto& [id, subscriber] : loop->subscribers) subscriber(type, index);
}

bool PulseLoop::subscribe(int& id, Subscriber subscriber, std::chrono::milliseconds timeout) {
    // One server subscription serves all subscribers. If it fails, `subscribed` stays false and
    // `id` is untouched, so the next call asks again.
    if (!subscribed) {
        pa_operation* operation = pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK),
            [](pa_context*, int, void* data) { static_cast<PulseLoop*>(data)->signal(); }, this);
        if (!finish(operation, timeout)) return false;
        subscribed = true;
    }
    id = nextSubscriber++;
    subscribers.emplace(id, std::move(subscriber));
    return true;
}

}  // namespace platform::capture
