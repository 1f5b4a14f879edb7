#include "platform/capture/OutputMonitors.h"

#include "platform/capture/EventWatcher.h"
#include "platform/capture/PulseClient.h"

#include <algorithm>
#include <map>
#include <utility>

namespace platform::capture {

// What the monitor recordings of each output share with the server's
// callbacks. Everything here runs on the loop's thread or with it locked.
struct OutputMonitors::State {
    PulseLoop* loop = nullptr;
    PulseClient::OutputCallbacks callbacks;
    std::optional<int> subscriber;
    // Recordings by sink; those that ended wait here until no callback of
    // theirs runs.
    std::map<std::uint32_t, std::unique_ptr<RecordStreamState>> recordings;
    std::vector<std::unique_ptr<RecordStreamState>> ended;
    struct Question {
        State* state;
        bool answered = false;
    };
    std::vector<EventWatcher::Query<Question>> queries;

    static std::optional<SinkRecord> describe(const pa_sink_info* info, int eol) {
        if (!info || eol != 0 || !info->name || !info->monitor_source_name) return std::nullopt;
        return SinkRecord{info->index, info->name, info->monitor_source_name};
    }

    // Starts recording the monitor of `sink`, unless it records already or
    // is not wanted.
    void open(const SinkRecord& sink) {
        if (recordings.contains(sink.index) || (callbacks.wanted && !callbacks.wanted(sink))) return;
        auto state = std::make_unique<RecordStreamState>();
        // In brief blocks, so that the output renders little ahead: a stream
        // the server moves onto it (its own went away) loses what it had
        // rendered ahead. Relaxed while programs play there (OutputPace).
        state->policy = RecordBlockPolicy(PulseClient::Blocks::brief);
        state->paceKind = OutputPace::Kind::output;
        state->ofAnOutput = true;
        if (callbacks.recorder) state->callbacks = callbacks.recorder(sink);
        state->onGone = [this, index = sink.index, name = sink.name](int code, bool started) {
            gone(index, name, code, started);
        };
        EventWatcher::open(*this, sink.index, std::move(state), sink.monitorName, std::nullopt, PulseClient::Moves::never,
                           [this, &sink](int code) { missing(sink.name, code); });
    }

    void missing(const std::string& name, int code) const {
        if (callbacks.onMissing) callbacks.onMissing(name, code);
    }

    // A recording ended on its own (its output went away, or it never
    // started). Runs inside that recording's own callback.
    void gone(std::uint32_t index, const std::string& name, int code, bool started) {
        if (EventWatcher::retire(*this, index) && !started) missing(name, code);
    }

    // The output went away before its recording heard of it: no sample of
    // it comes any more.
    void removed(std::uint32_t index) {
        auto found = recordings.find(index);
        if (found == recordings.end()) return;
        auto state = std::move(found->second);
        recordings.erase(found);
        state->release();
        if (state->callbacks.onEnded) state->callbacks.onEnded("output removed");
    }

    // The details of a sink that appeared; its recording begins with them.
    void ask(std::uint32_t index) {
        auto question = std::make_unique<Question>(Question{this});
        pa_operation* operation = pa_context_get_sink_info_by_index(
            loop->context, index,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* q = static_cast<Question*>(data);
                if (q->answered) return;
                q->answered = true;
                if (const auto sink = describe(info, eol)) q->state->open(*sink);
            },
            question.get());
        if (operation) queries.push_back({operation, std::move(question)});
    }

    void collect() { EventWatcher::collect(*this); }

    void onEvent(pa_subscription_event_type_t type, std::uint32_t index) {
        collect();
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) ask(index);
        else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) removed(index);
    }

    bool allSettled() const {
        return std::all_of(recordings.begin(), recordings.end(), [](const auto& entry) { return entry.second->started; });
    }

    // Subscribes, then records the monitor of each output there now, and
    // waits until each records or failed. Throws as recordEachOutput().
    void start(std::chrono::milliseconds timeout) {
        EventWatcher::watch(*this, timeout);

        // Listed after subscribing, so that none appears unseen in between.
        auto* sinks = pa_context_get_sink_info_list(
            loop->context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* state = static_cast<State*>(data);
                if (const auto sink = describe(info, eol)) state->open(*sink);
                state->loop->signal();
            },
            this);
        loop->complete(sinks, "sink list", timeout);
        loop->waitUntil([this] { return allSettled(); }, timeout);
    }

    void stop() { EventWatcher::stopWatching(*this); }
};

std::unique_ptr<OutputMonitors> PulseClient::recordEachOutput(OutputCallbacks callbacks, std::chrono::milliseconds timeout) {
    PulseLoop::Lock lock(*loop_->mainloop);
    auto state = std::make_unique<OutputMonitors::State>();
    state->loop = loop_.get();
    state->callbacks = std::move(callbacks);
    auto* raw = state.get();
    std::unique_ptr<OutputMonitors> result(new OutputMonitors(shared_from_this(), std::move(state)));
    raw->start(timeout);
    return result;
}

OutputMonitors::OutputMonitors(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state)
    : client_(std::move(client)), state_(std::move(state)) {}

OutputMonitors::~OutputMonitors() { stop(); }

std::vector<std::uint32_t> OutputMonitors::outputs() const {
    std::vector<std::uint32_t> indices;
    if (!state_) return indices;
    PulseLoop::Lock lock(*state_->loop->mainloop);
    for (const auto& [index, recording] : state_->recordings) indices.push_back(index);
    return indices;
}

void OutputMonitors::stop() {
    if (!state_) return;
    PulseLoop::Lock lock(*state_->loop->mainloop);
    state_->stop();
}

}  // namespace platform::capture
