#include "platform/capture/PlaybackRecording.h"

#include "platform/capture/EventWatcher.h"
#include "platform/capture/OwnConnections.h"
#include "platform/capture/PulseClient.h"
#include "platform/capture/PulseProperties.h"

#include <map>
#include <utility>

namespace platform::capture {

namespace {

// Errors by which a server says it does not record single streams at all,
// rather than that one stream went away or moved meanwhile.
bool refusesSingleStreams(int code) {
    return code == PA_ERR_NOTSUPPORTED || code == PA_ERR_NOTIMPLEMENTED || code == PA_ERR_VERSION ||
           code == PA_ERR_PROTOCOL || code == PA_ERR_ACCESS;
}

// Where a stream settled within `timeout`: none when it is ready, else the
// server's error (a timeout while it still connects).
std::optional<int> settledRefusal(PulseLoop& loop, pa_stream* stream, std::chrono::milliseconds timeout) {
    loop.settle(stream, timeout);
    if (pa_stream_get_state(stream) == PA_STREAM_READY) return std::nullopt;
    return PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ? PA_ERR_TIMEOUT : loop.error();
}

// Makes sure the server records a single stream: a silent, corked stream of
// this connection on the sink, and a monitor stream of it alone. Returns the
// server's error when it refuses.
std::optional<int> probeSingleStreams(PulseLoop& loop, const std::string& sinkName, const std::string& monitorName,
                                      std::chrono::milliseconds timeout) {
    pa_stream* probe = pa_stream_new(loop.context, "Tamo probe", &captureSpec, nullptr);
    if (!probe) return loop.error();
    pa_stream_set_state_callback(
        probe, [](pa_stream*, void* data) { static_cast<PulseLoop*>(data)->signal(); }, &loop);
    std::optional<int> refusal;
    if (pa_stream_connect_playback(probe, sinkName.c_str(), nullptr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
        refusal = loop.error();
    if (!refusal) refusal = settledRefusal(loop, probe, timeout);
    if (!refusal) {
        RecordStreamState listener;
        listener.loop = &loop;
        if (auto failure = listener.connect(monitorName, pa_stream_get_index(probe)))
            refusal = failure->code;
        else
            refusal = settledRefusal(loop, listener.stream, timeout);
        listener.release();
    }
    pa_stream_set_state_callback(probe, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(probe))) pa_stream_disconnect(probe);
    pa_stream_unref(probe);
    return refusal;
}

}  // namespace

// What the recordings of single playback streams share with the server's
// callbacks. Everything here runs on the loop's thread or with it locked.
struct PlaybackRecording::State {
    PulseLoop* loop = nullptr;
    PulseClient::PlaybackCallbacks callbacks;
    std::string monitorName;  // of the sink the probe plays on
    std::optional<int> subscriber;
    // Recordings by sink input, also those still waiting for the stream's
    // details; those that ended wait here until no callback of theirs runs.
    std::map<std::uint32_t, std::unique_ptr<RecordStreamState>> recordings;
    std::vector<std::unique_ptr<RecordStreamState>> ended;
    struct Question {
        Question(State* state, std::uint32_t index, bool begun)
            : state(state), index(index), begun(begun), askedAt(state->loop->serverMomentOfLatestEvent()) {
            if (begun) awaited = state->loop->appearancesAwaited.insert(askedAt);
        }
        ~Question() { settle(); }
        Question(const Question&) = delete;
        Question& operator=(const Question&) = delete;
        // Its stream is known (or gone): what follows its moment may settle.
        void settle() {
            if (awaited) state->loop->appearancesAwaited.erase(*std::exchange(awaited, std::nullopt));
        }

        State* state;
        std::uint32_t index;
        bool begun;  // a new stream, its recording begun before the answer
        // When the server told of it, at the latest: what this process read
        // just before the event may be older than now (see PulseLoop).
        std::chrono::system_clock::time_point askedAt;
        bool answered = false;
        std::optional<std::multiset<std::chrono::system_clock::time_point>::iterator> awaited;
    };
    std::vector<EventWatcher::Query<Question>> queries;
    bool refused = false;

    SinkInputRecord describe(const pa_sink_input_info& info) const {
        SinkInputRecord record;
        record.index = info.index;
        record.sinkIndex = info.sink;
        record.hasClient = info.client != PA_INVALID_INDEX;
        record.fromThisConnection = info.client != PA_INVALID_INDEX &&
                                    OwnConnections::instance().contains(loop->server, info.client);
        record.pid = parsePid(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
        record.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
        return record;
    }

    bool wanted(const SinkInputRecord& record) const { return !callbacks.wanted || callbacks.wanted(record); }

    // Starts recording the sink input `index`; its callbacks come with its
    // details. Already recorded: nothing.
    RecordStreamState* open(std::uint32_t index) {
        if (refused || recordings.contains(index)) return nullptr;
        auto state = std::make_unique<RecordStreamState>();
        // In brief blocks, relaxed with its output's (see OutputPace): when
        // its output goes away, the server drops what this recording
        // gathered but had not sent yet, up to a block.
        state->policy = RecordBlockPolicy(PulseClient::Blocks::brief);
        state->paceKind = OutputPace::Kind::program;
        state->onGone = [this, index](int code, bool started) { gone(index, code, started); };
        // No device named: the server takes the monitor of whichever sink
        // the stream plays on when the recording connects.
        return EventWatcher::open(*this, index, std::move(state), "", index, PulseClient::Moves::withTheServer,
                                  [this](int code) { noteRefusal(code); });
    }

    void begin(RecordStreamState& recording, const SinkInputRecord& record) {
        if (callbacks.recorder) recording.callbacks = callbacks.recorder(record);
    }

    void drop(std::uint32_t index) {
        auto found = recordings.find(index);
        if (found == recordings.end()) return;
        found->second->release();
        recordings.erase(found);
    }

    // A recording ended: the stream ended or moved to another sink, or the
    // server would not record it. A stream that still plays (it moved) is
    // recorded anew where it plays now. Runs inside that recording's own
    // callback.
    void gone(std::uint32_t index, int code, bool started) {
        if (!EventWatcher::retire(*this, index)) return;
        if (!started) noteRefusal(code);
        else ask(index, false);
    }

    void noteRefusal(int code) {
        if (refused || !refusesSingleStreams(code)) return;
        refused = true;
        if (callbacks.onRefused) callbacks.onRefused(code);
    }

    void collect() { EventWatcher::collect(*this); }

    // The details of one sink input, for a recording begun before them (a
    // new stream: asked first so that they arrive before its samples) or
    // for one to begin now (a stream that changed, perhaps moved here).
    void ask(std::uint32_t index, bool begun) {
        auto question = std::make_unique<Question>(this, index, begun);
        pa_operation* operation = pa_context_get_sink_input_info(
            loop->context, index,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto* q = static_cast<Question*>(data);
                if (q->answered) return;
                q->answered = true;
                if (info && eol == 0) {
                    auto record = q->state->describe(*info);
                    if (q->begun) record.appearedAt = q->askedAt;
                    q->state->answer(q->index, q->begun, record);
                }
                else if (q->begun) q->state->drop(q->index);  // gone already
                q->settle();
            },
            question.get());
        if (!operation) {
            if (begun) drop(index);
            return;
        }
        queries.push_back({operation, std::move(question)});
    }

    void answer(std::uint32_t index, bool begun, const SinkInputRecord& record) {
        auto found = recordings.find(index);
        if (begun) {
            if (found == recordings.end()) return;
            if (wanted(record)) begin(*found->second, record);
            else drop(index);
            return;
        }
        if (found != recordings.end() || !wanted(record)) return;
        if (auto* recording = open(index)) begin(*recording, record);
    }

    void onEvent(pa_subscription_event_type_t type, std::uint32_t index) {
        collect();
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE || recordings.contains(index)) return;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            // Ask first, then record at once: a new stream's first samples
            // may play before a slower answer would come.
            ask(index, true);
            open(index);
            return;
        }
        ask(index, false);
    }

    // Probes the sink `probeSink`, subscribes, then records each stream
    // that plays now. Throws as recordEachPlayback().
    void start(const std::string& probeSink, std::chrono::milliseconds timeout) {
        const auto sink = loop->sink(probeSink, timeout);
        if (!sink) throw PulseError("sink info", PA_ERR_NOENTITY);
        monitorName = sink->monitorName;

        if (auto refusal = probeSingleStreams(*loop, probeSink, monitorName, timeout))
            throw PulseError("monitor stream", *refusal);

        EventWatcher::watch(*this, timeout);

        // Listed after subscribing, so that none starts unseen in between.
        auto* inputs = pa_context_get_sink_input_info_list(
            loop->context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto* state = static_cast<State*>(data);
                if (info && eol == 0) state->answer(info->index, false, state->describe(*info));
                state->loop->signal();
            },
            this);
        loop->complete(inputs, "sink input list", timeout);
    }

    void stop() { EventWatcher::stopWatching(*this); }
};

std::unique_ptr<PlaybackRecording> PulseClient::recordEachPlayback(const std::string& probeSink,
                                                                   PlaybackCallbacks callbacks,
                                                                   std::chrono::milliseconds timeout) {
    PulseLoop::Lock lock(*loop_->mainloop);
    auto state = std::make_unique<PlaybackRecording::State>();
    state->loop = loop_.get();
    state->callbacks = std::move(callbacks);
    auto* raw = state.get();
    std::unique_ptr<PlaybackRecording> result(new PlaybackRecording(shared_from_this(), std::move(state)));
    raw->start(probeSink, timeout);
    return result;
}

PlaybackRecording::PlaybackRecording(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state)
    : client_(std::move(client)), state_(std::move(state)) {}

PlaybackRecording::~PlaybackRecording() { stop(); }

void PlaybackRecording::stop() {
    if (!state_) return;
    PulseLoop::Lock lock(*state_->loop->mainloop);
    state_->stop();
}

}  // namespace platform::capture
