#include "platform/capture/PulseClient.h"

#include "platform/capture/FirstSampleMoments.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace platform::capture {

namespace {

std::string describe(const std::string& step, int code) {
    const char* text = pa_strerror(code);
    return "PulseAudio: " + step + " (" + (text ? text : "unknown error") + ")";
}

int parsePid(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 0x7fffffff) return -1;
    return static_cast<int>(value);
}

std::string property(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// About 85 ms of 16 kHz float samples per fragment, or 20 ms where asked for.
constexpr pa_usec_t fragmentMicroseconds = 85'000;
constexpr pa_usec_t briefFragmentMicroseconds = 20'000;
// A sink that renders in the blocks asked for holds up to about two of
// them; one holding more than this many renders a block from before.
constexpr pa_usec_t renderedAheadBlocks = 3;

const pa_sample_spec captureSpec{PA_SAMPLE_FLOAT32LE, 16000, 1};

// A sink as a lookup by name finds it.
struct SinkDetails {
    std::uint32_t index = 0;
    std::string monitorName;
};

// The connections this process holds, by server and client index: a stream
// one of them made is this process's own, whatever its properties say.
class OwnConnections {
public:
    // Never destroyed: clients held in statics outlive any static here.
    static OwnConnections& instance() {
        static auto* connections = new OwnConnections;
        return *connections;
    }
    void add(const std::string& server, std::uint32_t index) {
        std::lock_guard guard(mutex_);
        known_.emplace(server, index);
    }
    void remove(const std::string& server, std::uint32_t index) {
        std::lock_guard guard(mutex_);
        known_.erase({server, index});
    }
    bool contains(const std::string& server, std::uint32_t index) {
        std::lock_guard guard(mutex_);
        return known_.contains({server, index});
    }

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::uint32_t>> known_;
};

// The latest moment a sound this process played may still be heard, in
// system-clock ticks.
std::atomic<std::int64_t> ownSoundsEnd{0};

// A sound that stops at `end` may be heard for a second more (the device's
// buffer), in system-clock ticks.
std::int64_t heardUntil(std::chrono::system_clock::time_point end) {
    return (end + std::chrono::seconds(1)).time_since_epoch().count();
}

// Errors by which a server says it does not record single streams at all,
// rather than that one stream went away or moved meanwhile.
bool refusesSingleStreams(int code) {
    return code == PA_ERR_NOTSUPPORTED || code == PA_ERR_NOTIMPLEMENTED || code == PA_ERR_VERSION ||
           code == PA_ERR_PROTOCOL || code == PA_ERR_ACCESS;
}

}  // namespace

PulseError::PulseError(std::string step, int code)
    : DomainError(std::string(pulseErrorDomain), code, describe(step, code)), step_(std::move(step)) {}

// The main loop and context. Every libpulse call happens with the loop locked
// (or on the loop's thread, inside a callback).
struct PulseClient::Loop {
    using Subscriber = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* playback = nullptr;
    std::atomic<std::int64_t> soundEnd{0};  // when the last sound played here may still be heard
    // Who hears the server's events, and which events the server sends.
    std::map<int, Subscriber> subscribers;
    int nextSubscriber = 0;
    bool subscribed = false;
    // This connection as the server knows it.
    std::string server;
    std::optional<std::uint32_t> clientIndex;

    ~Loop() {
        if (clientIndex) OwnConnections::instance().remove(server, *clientIndex);
        if (mainloop) pa_threaded_mainloop_stop(mainloop);
        if (playback) pa_stream_unref(playback);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (mainloop) pa_threaded_mainloop_free(mainloop);
    }

    struct Lock {
        explicit Lock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

    void signal() { pa_threaded_mainloop_signal(mainloop, 0); }

    // Waits with the loop locked until `done` holds or `timeout` passes;
    // callbacks that change what `done` reads must signal the loop.
    template <class Done>
    bool waitUntil(Done done, std::chrono::milliseconds timeout) {
        struct Timer {
            Loop* loop;
            bool expired = false;
        } timer{this};
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * 1000);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop);
        pa_time_event* event = api->time_new(
            api, &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                t->loop->signal();
            },
            &timer);
        while (!done() && !timer.expired) pa_threaded_mainloop_wait(mainloop);
        api->time_free(event);
        return done();
    }

    // Runs a query operation to its end; false when it did not finish in time
    // or the connection went away meanwhile.
    bool finish(pa_operation* operation, std::chrono::milliseconds timeout) {
        if (!operation) return false;
        bool done = waitUntil(
            [&] {
                return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                       !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
            },
            timeout);
        bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return completed;
    }

    int error() const { return context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED; }

    // Runs a query operation to its end; throws PulseError(step, code) when
    // it could not be sent or did not finish: the server's error when the
    // connection went away, else a timeout (the context's last error would
    // be an older query's then).
    void complete(pa_operation* operation, const std::string& step, std::chrono::milliseconds timeout) {
        if (!operation) throw PulseError(step, error());
        if (finish(operation, timeout)) return;
        throw PulseError(step, PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ? PA_ERR_TIMEOUT : error());
    }

    // The sink `name`; none when the server has no such sink. Throws as complete().
    std::optional<SinkDetails> sink(const std::string& name, std::chrono::milliseconds timeout) {
        struct Answer {
            Loop* loop;
            std::optional<SinkDetails> sink;
        } answer{this, {}};
        pa_operation* operation = pa_context_get_sink_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* a = static_cast<Answer*>(data);
                if (info && eol == 0)
                    a->sink = SinkDetails{info->index, info->monitor_source_name ? info->monitor_source_name : ""};
                a->loop->signal();
            },
            &answer);
        // An unknown name ends the operation with an error: the answer stays none.
        complete(operation, "sink info", timeout);
        return answer.sink;
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
        auto* loop = static_cast<Loop*>(data);
        for (auto& [id, subscriber] : loop->subscribers) subscriber(type, index);
    }

    // Adds a subscriber of the events of playback streams and output
    // devices; false when the server would not send them.
    bool subscribe(int& id, Subscriber subscriber, std::chrono::milliseconds timeout) {
        if (!subscribed) {
            pa_operation* operation = pa_context_subscribe(
                context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK),
                [](pa_context*, int, void* data) { static_cast<Loop*>(data)->signal(); }, this);
            if (!finish(operation, timeout)) return false;
            subscribed = true;
        }
        id = nextSubscriber++;
        subscribers.emplace(id, std::move(subscriber));
        return true;
    }
};

std::shared_ptr<PulseClient> PulseClient::connect(const std::string& applicationName,
                                                  std::chrono::milliseconds timeout) {
    auto loop = std::make_unique<Loop>();
    loop->mainloop = pa_threaded_mainloop_new();
    if (!loop->mainloop) throw PulseError("connect", PA_ERR_INTERNAL);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
    loop->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop->mainloop),
                                                 applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (!loop->context) throw PulseError("connect", PA_ERR_INTERNAL);
    Loop* raw = loop.get();
    pa_context_set_state_callback(
        loop->context, [](pa_context*, void* data) { static_cast<Loop*>(data)->signal(); }, raw);
    if (pa_context_connect(loop->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw PulseError("connect", loop->error());
    if (pa_threaded_mainloop_start(loop->mainloop) < 0) throw PulseError("connect", PA_ERR_INTERNAL);
    {
        Loop::Lock lock(loop->mainloop);
        bool settled = loop->waitUntil(
            [&] {
                auto state = pa_context_get_state(loop->context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            timeout);
        if (!settled) throw PulseError("connect", PA_ERR_TIMEOUT);
        if (pa_context_get_state(loop->context) != PA_CONTEXT_READY) throw PulseError("connect", loop->error());
        pa_context_set_subscribe_callback(loop->context, &Loop::onEvent, raw);
        const char* server = pa_context_get_server(loop->context);
        loop->server = server ? server : "";
        const std::uint32_t index = pa_context_get_index(loop->context);
        if (index != PA_INVALID_INDEX) {
            loop->clientIndex = index;
            OwnConnections::instance().add(loop->server, index);
        }
    }
    return std::shared_ptr<PulseClient>(new PulseClient(std::move(loop)));
}

std::shared_ptr<PulseClient> PulseClient::shared() {
    static std::mutex mutex;
    static std::shared_ptr<PulseClient> client;
    static std::string server;
    std::lock_guard guard(mutex);
    const char* current = std::getenv("PULSE_SERVER");
    std::string wanted = current ? current : "";
    if (!client || !client->isConnected() || server != wanted) {
        client = connect("Tamo");
        server = wanted;
    }
    return client;
}

PulseClient::PulseClient(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

PulseClient::~PulseClient() {
    stopPlaying();
}

bool PulseClient::isConnected() const {
    Loop::Lock lock(loop_->mainloop);
    return pa_context_get_state(loop_->context) == PA_CONTEXT_READY;
}

ServerInfo PulseClient::serverInfo(std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    struct Answer {
        Loop* loop;
        ServerInfo info;
    } answer{loop_.get(), {}};
    auto* operation = pa_context_get_server_info(
        loop_->context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info) {
                a->info.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
                a->info.defaultSourceName = info->default_source_name ? info->default_source_name : "";
            }
            a->loop->signal();
        },
        &answer);
    loop_->complete(operation, "server info", timeout);
    return answer.info;
}

std::optional<SourceInfo> PulseClient::source(const std::string& name, std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    struct Answer {
        Loop* loop;
        std::optional<SourceInfo> info;
    } answer{loop_.get(), {}};
    auto* operation = pa_context_get_source_info_by_name(
        loop_->context, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info && eol == 0)
                a->info = SourceInfo{info->index, info->name ? info->name : "",
                                     info->monitor_of_sink != PA_INVALID_INDEX};
            a->loop->signal();
        },
        &answer);
    // An unknown name ends the operation with an error: the answer stays none.
    loop_->complete(operation, "source info", timeout);
    return answer.info;
}

std::vector<SourceOutputRecord> PulseClient::recordingClients(std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    struct Answer {
        Loop* loop;
        std::map<std::uint32_t, bool> monitors;
        std::vector<SourceOutputRecord> outputs;
    } answer{loop_.get(), {}, {}};
    auto* sources = pa_context_get_source_info_list(
        loop_->context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info && eol == 0) a->monitors[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
            a->loop->signal();
        },
        &answer);
    loop_->complete(sources, "source list", timeout);
    auto* outputs = pa_context_get_source_output_info_list(
        loop_->context,
        [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info && eol == 0) {
                SourceOutputRecord record;
                record.index = info->index;
                record.sourceIndex = info->source;
                auto monitor = a->monitors.find(info->source);
                record.sourceIsMonitor = monitor != a->monitors.end() && monitor->second;
                record.corked = info->corked != 0;
                record.hasClient = info->client != PA_INVALID_INDEX;
                record.pid = parsePid(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
                record.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
                record.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
                a->outputs.push_back(std::move(record));
            }
            a->loop->signal();
        },
        &answer);
    loop_->complete(outputs, "source output list", timeout);
    return answer.outputs;
}

std::optional<std::uint32_t> PulseClient::sinkIndex(const std::string& name, std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    const auto sink = loop_->sink(name, timeout);
    if (!sink) return std::nullopt;
    return sink->index;
}

bool PulseClient::renderAfresh(std::uint32_t index, std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    struct Answer {
        Loop* loop;
        std::optional<pa_sink_state_t> state;
        pa_usec_t ahead = 0;
        pa_usec_t asked = 0;
    } answer{loop_.get(), {}};
    pa_operation* query = pa_context_get_sink_info_by_index(
        loop_->context, index,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info && eol == 0) {
                a->state = info->state;
                a->ahead = info->latency;
                a->asked = info->configured_latency;
            }
            a->loop->signal();
        },
        &answer);
    if (!loop_->finish(query, timeout) || answer.state != PA_SINK_IDLE) return false;
    // One that renders in the blocks asked for already is left alone: a
    // suspension costs the other recorders of its monitor a few samples.
    if (answer.ahead <= answer.asked * renderedAheadBlocks) return false;
    const auto suspend = [&](bool suspended) {
        struct Outcome {
            Loop* loop;
            bool done = false;
        } outcome{loop_.get()};
        pa_operation* operation = pa_context_suspend_sink_by_index(
            loop_->context, index, suspended ? 1 : 0,
            [](pa_context*, int success, void* data) {
                auto* o = static_cast<Outcome*>(data);
                o->done = success != 0;
                o->loop->signal();
            },
            &outcome);
        return loop_->finish(operation, timeout) && outcome.done;
    };
    const bool suspended = suspend(true);
    // Resumed whatever the suspension's answer: a sink left suspended plays nothing.
    const bool resumed = suspend(false);
    return suspended && resumed;
}

// What a record stream's callbacks reach. Lives as long as the RecordStream.
struct RecordStream::State {
    PulseClient::Loop* loop = nullptr;
    pa_stream* stream = nullptr;
    PulseClient::RecordCallbacks callbacks;
    bool started = false;
    bool ended = false;
    // A stream that fails before it starts tells its end too (else only
    // its maker hears of it); and its owner, if any, hears of every end.
    bool tellsEndBeforeStart = false;
    std::function<void(int code, bool started)> onGone;
    // The source recorded, and whether the stream goes on from another
    // output's monitor when that output goes away.
    std::string device;
    PulseClient::Moves moves = PulseClient::Moves::withTheServer;
    PulseClient::Blocks blocks = PulseClient::Blocks::usual;
    // Whether the stream records an output's monitor, which leaves the
    // output at the rate it runs at (see connectRecord).
    bool ofAnOutput = false;
    // While it looks for another output: the server's answer it waits for,
    // and the default sink that answer gave.
    bool moving = false;
    pa_operation* lookup = nullptr;
    std::string defaultSink;
    // Streams of devices that went away, freed with this state.
    std::vector<pa_stream*> retired;
    // What the server's timing reports say of the stream's first sample.
    FirstSampleMoments moments;
    std::optional<std::chrono::system_clock::time_point> told;
    bool updating = false;

    static void onState(pa_stream* s, void* data) {
        auto* state = static_cast<State*>(data);
        auto now = pa_stream_get_state(s);
        state->loop->signal();
        if (now == PA_STREAM_READY) {
            state->started = true;
            state->moving = false;
        }
        if (state->ended || PA_STREAM_IS_GOOD(now)) return;
        if (!state->started && !state->tellsEndBeforeStart && !state->moving) return;
        const int code = pa_context_errno(pa_stream_get_context(s));
        // Its output went away while the server stays: go on elsewhere.
        if (state->started && state->moves == PulseClient::Moves::whenItsOutputGoes &&
            pa_context_get_state(pa_stream_get_context(s)) == PA_CONTEXT_READY) {
            state->lookForAnotherOutput();
            return;
        }
        state->end(code);
    }

    void end(int code) {
        ended = true;
        if (callbacks.onEnded) {
            const char* text = pa_strerror(code);
            callbacks.onEnded(text ? text : "stream ended");
        }
        // Last: the owner may retire this state.
        if (onGone) onGone(code, started);
    }

    // Retires the stream of the output that went away and asks the server
    // for its default sink, then for the sinks there are.
    void lookForAnotherOutput();
    void onDefaultSink(const pa_server_info* info);
    void onSink(const pa_sink_info* info, int eol);
    struct Candidate {
        std::string name;
        std::uint32_t index;
        std::string monitor;
    };
    std::vector<Candidate> candidates;
    void moveTo(const Candidate& sink);

    // Each timing report of the server tells when the sample at the stream's
    // write position was taken: the report's moment, less what the source
    // still held, less the stream's length so far.
    static void onTiming(pa_stream* s, void* data) {
        auto* state = static_cast<State*>(data);
        state->updating = false;
        const pa_timing_info* info = pa_stream_get_timing_info(s);
        if (!info || info->write_index <= 0) return;
        const auto reported = std::chrono::system_clock::time_point(
            std::chrono::seconds(info->timestamp.tv_sec) + std::chrono::microseconds(info->timestamp.tv_usec));
        const pa_usec_t written = pa_bytes_to_usec(static_cast<std::uint64_t>(info->write_index), pa_stream_get_sample_spec(s));
        // A monitor's samples are heard once the sink has played what it
        // holds: they are taken that much later than they are written.
        const auto first = reported - std::chrono::microseconds(static_cast<std::int64_t>(written + info->source_usec)) +
                           std::chrono::microseconds(static_cast<std::int64_t>(info->sink_usec));
        if (state->callbacks.onTiming) {
            const auto position = info->write_index / static_cast<std::int64_t>(pa_frame_size(pa_stream_get_sample_spec(s)));
            state->callbacks.onTiming(position, first + std::chrono::microseconds(static_cast<std::int64_t>(written)));
        }
        state->moments.add(info->write_index, first);
        const auto moment = state->moments.best();
        if (!moment || moment == state->told) return;
        state->told = moment;
        if (state->callbacks.onFirstSampleAt) state->callbacks.onFirstSampleAt(*moment);
    }

    // Asks for a timing report at every block, more than the server sends by
    // itself: a young stream's first moment is known closely early on, and
    // a playback stream's reports pair with its output monitor's of the same
    // block whenever it starts (see the others' side's StreamPlacement).
    void askForTiming(pa_stream* s) {
        if (updating) return;
        pa_operation* update = pa_stream_update_timing_info(s, nullptr, nullptr);
        if (!update) return;
        pa_operation_unref(update);
        updating = true;
    }

    static void onRead(pa_stream* s, size_t, void* data) {
        auto* state = static_cast<State*>(data);
        state->askForTiming(s);
        while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            size_t length = 0;
            if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0) return;
            std::vector<float> samples(length / sizeof(float), 0.0f);
            if (bytes) std::memcpy(samples.data(), bytes, samples.size() * sizeof(float));
            pa_stream_drop(s);
            if (state->callbacks.onSamples && !samples.empty()) state->callbacks.onSamples(std::move(samples));
        }
    }
};

// Where a record stream failed: the step and the server's error.
struct RecordFailure {
    const char* step;
    int code;
};

// The steps that record streams of every kind share. The loop is locked, or
// they run on its thread.
struct PulseInternals {
    // Makes `state`'s stream and connects it to `device` (the server's
    // default when empty), only the sink input `monitorOf` when given. On
    // failure the state may hold a stream that its owner releases.
    static std::optional<RecordFailure> connectRecord(PulseClient::Loop& loop, RecordStream::State& state,
                                                      const std::string& device, std::optional<std::uint32_t> monitorOf,
                                                      PulseClient::Moves moves = PulseClient::Moves::withTheServer);
    // Disconnects and frees `state`'s stream; no callback of it runs after.
    static void release(RecordStream::State& state);
    // Makes sure the server records a single stream: a silent, corked
    // stream of this connection on the sink, and a monitor stream of it
    // alone. Returns the server's error when it refuses.
    static std::optional<int> probeSingleStreams(PulseClient::Loop& loop, const std::string& sinkName,
                                                 const std::string& monitorName, std::chrono::milliseconds timeout);

    // What the watchers of the server's events share. A watcher holds its
    // loop, its subscriber, its queries, its recordings by index and those
    // that ended; it hears events through onEvent(type, index).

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
    static RecordStream::State* open(Watcher& state, std::uint32_t index, std::unique_ptr<RecordStream::State> recording,
                                     const std::string& device, std::optional<std::uint32_t> monitorOf,
                                     PulseClient::Moves moves, const std::function<void(int code)>& onFailure) {
        recording->loop = state.loop;
        recording->tellsEndBeforeStart = true;
        if (auto failure = connectRecord(*state.loop, *recording, device, monitorOf, moves)) {
            release(*recording);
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
        for (auto& ended : state.ended) release(*ended);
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
        for (auto& [index, recording] : state.recordings) release(*recording);
        state.recordings.clear();
        collect(state);
    }
};

std::unique_ptr<RecordStream> PulseClient::record(const std::string& device, RecordCallbacks callbacks, Moves moves,
                                                  std::chrono::milliseconds timeout) {
    // A failed lookup leaves it to the server; connecting tells what failed.
    bool monitorOfAnOutput = false;
    try {
        const auto info = device.empty() ? std::nullopt : source(device);
        monitorOfAnOutput = info && info->isMonitor;
    } catch (const PulseError&) {
    }
    Loop::Lock lock(loop_->mainloop);
    if (pa_context_get_state(loop_->context) != PA_CONTEXT_READY) throw PulseError("create", loop_->error());
    auto state = std::make_unique<RecordStream::State>();
    state->loop = loop_.get();
    state->callbacks = std::move(callbacks);
    state->ofAnOutput = monitorOfAnOutput;
    // From here on the RecordStream owns the stream and disconnects it on any failure.
    std::unique_ptr<RecordStream> result(new RecordStream(shared_from_this(), std::move(state)));
    RecordStream::State* raw = result->state_.get();
    if (auto failure = PulseInternals::connectRecord(*loop_, *raw, device, std::nullopt, moves)) throw PulseError(failure->step, failure->code);
    pa_stream* stream = raw->stream;
    bool settled = loop_->waitUntil(
        [&] {
            auto now = pa_stream_get_state(stream);
            return now == PA_STREAM_READY || !PA_STREAM_IS_GOOD(now);
        },
        timeout);
    if (!settled) throw PulseError("start", PA_ERR_TIMEOUT);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) throw PulseError("start", loop_->error());
    raw->started = true;
    return result;
}

std::optional<RecordFailure> PulseInternals::connectRecord(PulseClient::Loop& loop, RecordStream::State& state, const std::string& device,
                                           std::optional<std::uint32_t> monitorOf, PulseClient::Moves moves) {
    if (!pa_sample_spec_valid(&captureSpec)) return RecordFailure{"format", PA_ERR_INVALID};
    pa_stream* stream = pa_stream_new(loop.context, "Tamo capture", &captureSpec, nullptr);
    if (!stream) return RecordFailure{"create", loop.error()};
    state.stream = stream;
    state.device = device;
    state.moves = moves;
    pa_stream_set_state_callback(stream, &RecordStream::State::onState, &state);
    pa_stream_set_read_callback(stream, &RecordStream::State::onRead, &state);
    pa_stream_set_latency_update_callback(stream, &RecordStream::State::onTiming, &state);
    if (monitorOf && pa_stream_set_monitor_stream(stream, *monitorOf) < 0) return RecordFailure{"monitor stream", loop.error()};

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    const pa_usec_t fragment = state.blocks == PulseClient::Blocks::brief ? briefFragmentMicroseconds : fragmentMicroseconds;
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &captureSpec));
    const char* name = device.empty() ? nullptr : device.c_str();
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    // An output's monitor leaves the output at its own rate: a stream of a
    // fixed rate other than the device's makes the server switch an idle
    // output to a rate it converts from more easily (an output loaded at
    // 44.1 kHz to 48 kHz for 16 kHz), and every program on it is resampled
    // from then on. One whose rate may change never does; the server
    // converts to the capture's format as for any other stream.
    if (state.ofAnOutput) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_VARIABLE_RATE);
    if (moves != PulseClient::Moves::withTheServer) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, name, &attributes, flags) < 0) return RecordFailure{"connect stream", loop.error()};
    return std::nullopt;
}

void RecordStream::State::lookForAnotherOutput() {
    pa_stream* gone = std::exchange(stream, nullptr);
    pa_stream_set_read_callback(gone, nullptr, nullptr);
    pa_stream_set_latency_update_callback(gone, nullptr, nullptr);
    pa_stream_set_state_callback(gone, nullptr, nullptr);
    retired.push_back(gone);
    started = false;
    moving = true;
    updating = false;
    moments = FirstSampleMoments();
    told.reset();
    candidates.clear();
    defaultSink.clear();
    lookup = pa_context_get_server_info(
        loop->context, [](pa_context*, const pa_server_info* info, void* data) { static_cast<State*>(data)->onDefaultSink(info); },
        this);
    if (!lookup) end(pa_context_errno(loop->context));
}

void RecordStream::State::onDefaultSink(const pa_server_info* info) {
    pa_operation_unref(std::exchange(lookup, nullptr));
    if (info && info->default_sink_name) defaultSink = info->default_sink_name;
    lookup = pa_context_get_sink_info_list(
        loop->context,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) { static_cast<State*>(data)->onSink(info, eol); },
        this);
    if (!lookup) end(pa_context_errno(loop->context));
}

// The default sink when the server lists it, else the first other one.
void RecordStream::State::onSink(const pa_sink_info* info, int eol) {
    if (info && eol == 0) {
        if (info->name && info->monitor_source_name && device != info->monitor_source_name)
            candidates.push_back({info->name, info->index, info->monitor_source_name});
        return;
    }
    pa_operation_unref(std::exchange(lookup, nullptr));
    if (candidates.empty()) return end(eol < 0 ? pa_context_errno(loop->context) : PA_ERR_NOENTITY);
    const auto chosen = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const Candidate& sink) { return sink.name == defaultSink; });
    moveTo(chosen != candidates.end() ? *chosen : candidates.front());
}

void RecordStream::State::moveTo(const Candidate& sink) {
    if (auto failure = PulseInternals::connectRecord(*loop, *this, sink.monitor, std::nullopt, moves)) {
        if (stream) retired.push_back(std::exchange(stream, nullptr));
        return end(failure->code);
    }
    if (callbacks.onMoved) callbacks.onMoved(sink.name, sink.index);
}

void PulseInternals::release(RecordStream::State& state) {
    if (state.lookup) {
        pa_operation_cancel(state.lookup);
        pa_operation_unref(std::exchange(state.lookup, nullptr));
    }
    for (pa_stream* gone : std::exchange(state.retired, {})) pa_stream_unref(gone);
    pa_stream* stream = std::exchange(state.stream, nullptr);
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

std::chrono::system_clock::time_point PulseClient::ownSoundsEndBy() {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ownSoundsEnd.load()));
}

bool PulseClient::play(const std::vector<float>& samples, std::uint32_t rate) {
    stopPlaying();
    if (rate > 0) {
        const auto lasts = std::chrono::duration<double>(static_cast<double>(samples.size()) / rate);
        const std::int64_t end = heardUntil(std::chrono::system_clock::now() +
                                            std::chrono::duration_cast<std::chrono::system_clock::duration>(lasts));
        loop_->soundEnd = end;
        std::int64_t known = ownSoundsEnd.load();
        while (known < end && !ownSoundsEnd.compare_exchange_weak(known, end)) {
        }
    }
    Loop::Lock lock(loop_->mainloop);
    if (pa_context_get_state(loop_->context) != PA_CONTEXT_READY) return false;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    if (!pa_sample_spec_valid(&spec)) return false;
    pa_stream* stream = pa_stream_new(loop_->context, "Tamo chime", &spec, nullptr);
    if (!stream) return false;
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* data) { static_cast<Loop*>(data)->signal(); }, loop_.get());
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        pa_stream_unref(stream);
        return false;
    }
    bool settled = loop_->waitUntil(
        [&] {
            auto now = pa_stream_get_state(stream);
            return now == PA_STREAM_READY || !PA_STREAM_IS_GOOD(now);
        },
        std::chrono::seconds(2));
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return false;
    }
    if (!samples.empty()) pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    // Let the stream run out on its own: the server plays what it holds even
    // when that is less than its start threshold.
    pa_operation* drain = pa_stream_drain(stream, nullptr, nullptr);
    if (drain) pa_operation_unref(drain);
    loop_->playback = stream;
    return true;
}

void PulseClient::stopPlaying() {
    Loop::Lock lock(loop_->mainloop);
    pa_stream* stream = std::exchange(loop_->playback, nullptr);
    if (!stream) return;
    // A sound cut short ends now, unless another one lasts longer.
    std::int64_t latest = loop_->soundEnd.load();
    const std::int64_t cut = heardUntil(std::chrono::system_clock::now());
    if (cut < latest) ownSoundsEnd.compare_exchange_strong(latest, cut);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr);
        if (flush) pa_operation_unref(flush);
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
}

RecordStream::RecordStream(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state)
    : client_(std::move(client)), state_(std::move(state)) {}

RecordStream::~RecordStream() { stop(); }

void RecordStream::stop() {
    // Also while it looks for another output, without a stream of its own.
    if (!state_) return;
    PulseClient::Loop::Lock lock(client_->loop_->mainloop);
    PulseInternals::release(*state_);
}

// What the recordings of single playback streams share with the server's
// callbacks. Everything here runs on the loop's thread or with it locked.
struct PlaybackRecording::State {
    PulseClient::Loop* loop = nullptr;
    PulseClient::PlaybackCallbacks callbacks;
    std::string monitorName;  // of the sink the probe plays on
    std::optional<int> subscriber;
    // Recordings by sink input, also those still waiting for the stream's
    // details; those that ended wait here until no callback of theirs runs.
    std::map<std::uint32_t, std::unique_ptr<RecordStream::State>> recordings;
    std::vector<std::unique_ptr<RecordStream::State>> ended;
    struct Question {
        State* state;
        std::uint32_t index;
        bool begun;  // a new stream, its recording begun before the answer
        std::chrono::system_clock::time_point askedAt;
        bool answered = false;
    };
    std::vector<PulseInternals::Query<Question>> queries;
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
    RecordStream::State* open(std::uint32_t index) {
        if (refused || recordings.contains(index)) return nullptr;
        auto state = std::make_unique<RecordStream::State>();
        // In brief blocks: when its output goes away, the server drops what
        // this recording gathered but had not sent yet, up to a block.
        state->blocks = PulseClient::Blocks::brief;
        state->onGone = [this, index](int code, bool started) { gone(index, code, started); };
        // No device named: the server takes the monitor of whichever sink
        // the stream plays on when the recording connects.
        return PulseInternals::open(*this, index, std::move(state), "", index, PulseClient::Moves::withTheServer,
                                    [this](int code) { noteRefusal(code); });
    }

    void begin(RecordStream::State& recording, const SinkInputRecord& record) {
        if (callbacks.recorder) recording.callbacks = callbacks.recorder(record);
    }

    void drop(std::uint32_t index) {
        auto found = recordings.find(index);
        if (found == recordings.end()) return;
        PulseInternals::release(*found->second);
        recordings.erase(found);
    }

    // A recording ended: the stream ended or moved to another sink, or the
    // server would not record it. A stream that still plays (it moved) is
    // recorded anew where it plays now. Runs inside that recording's own
    // callback.
    void gone(std::uint32_t index, int code, bool started) {
        if (!PulseInternals::retire(*this, index)) return;
        if (!started) noteRefusal(code);
        else ask(index, false);
    }

    void noteRefusal(int code) {
        if (refused || !refusesSingleStreams(code)) return;
        refused = true;
        if (callbacks.onRefused) callbacks.onRefused(code);
    }

    void collect() { PulseInternals::collect(*this); }

    // The details of one sink input, for a recording begun before them (a
    // new stream: asked first so that they arrive before its samples) or
    // for one to begin now (a stream that changed, perhaps moved here).
    void ask(std::uint32_t index, bool begun) {
        auto question = std::make_unique<Question>(Question{this, index, begun, std::chrono::system_clock::now()});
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

    void stop() { PulseInternals::stopWatching(*this); }
};

std::optional<int> PulseInternals::probeSingleStreams(PulseClient::Loop& loop, const std::string& sinkName,
                                                     const std::string& monitorName, std::chrono::milliseconds timeout) {
    pa_stream* probe = pa_stream_new(loop.context, "Tamo probe", &captureSpec, nullptr);
    if (!probe) return loop.error();
    auto settle = [&](pa_stream* stream) {
        loop.waitUntil(
            [&] {
                auto now = pa_stream_get_state(stream);
                return now == PA_STREAM_READY || !PA_STREAM_IS_GOOD(now);
            },
            timeout);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) return std::optional<int>{};
        return std::optional<int>{PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ? PA_ERR_TIMEOUT : loop.error()};
    };
    pa_stream_set_state_callback(
        probe, [](pa_stream*, void* data) { static_cast<PulseClient::Loop*>(data)->signal(); }, &loop);
    std::optional<int> refusal;
    if (pa_stream_connect_playback(probe, sinkName.c_str(), nullptr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
        refusal = loop.error();
    if (!refusal) refusal = settle(probe);
    if (!refusal) {
        RecordStream::State listener;
        listener.loop = &loop;
        if (auto failure = connectRecord(loop, listener, monitorName, pa_stream_get_index(probe)))
            refusal = failure->code;
        else
            refusal = settle(listener.stream);
        release(listener);
    }
    pa_stream_set_state_callback(probe, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(probe))) pa_stream_disconnect(probe);
    pa_stream_unref(probe);
    return refusal;
}

std::unique_ptr<PlaybackRecording> PulseClient::recordEachPlayback(const std::string& probeSink,
                                                                   PlaybackCallbacks callbacks,
                                                                   std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    auto state = std::make_unique<PlaybackRecording::State>();
    state->loop = loop_.get();
    state->callbacks = std::move(callbacks);
    auto* raw = state.get();
    std::unique_ptr<PlaybackRecording> result(new PlaybackRecording(shared_from_this(), std::move(state)));

    const auto sink = loop_->sink(probeSink, timeout);
    if (!sink) throw PulseError("sink info", PA_ERR_NOENTITY);
    raw->monitorName = sink->monitorName;

    if (auto refusal = PulseInternals::probeSingleStreams(*loop_, probeSink, raw->monitorName, timeout))
        throw PulseError("monitor stream", *refusal);

    PulseInternals::watch(*raw, timeout);

    // Listed after subscribing, so that none starts unseen in between.
    auto* inputs = pa_context_get_sink_input_info_list(
        loop_->context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            auto* state = static_cast<PlaybackRecording::State*>(data);
            if (info && eol == 0) state->answer(info->index, false, state->describe(*info));
            state->loop->signal();
        },
        raw);
    loop_->complete(inputs, "sink input list", timeout);
    return result;
}

PlaybackRecording::PlaybackRecording(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state)
    : client_(std::move(client)), state_(std::move(state)) {}

PlaybackRecording::~PlaybackRecording() { stop(); }

void PlaybackRecording::stop() {
    if (!state_) return;
    PulseClient::Loop::Lock lock(client_->loop_->mainloop);
    state_->stop();
}

// What the monitor recordings of each output share with the server's
// callbacks. Everything here runs on the loop's thread or with it locked.
struct OutputMonitors::State {
    PulseClient::Loop* loop = nullptr;
    PulseClient::OutputCallbacks callbacks;
    std::optional<int> subscriber;
    // Recordings by sink; those that ended wait here until no callback of
    // theirs runs.
    std::map<std::uint32_t, std::unique_ptr<RecordStream::State>> recordings;
    std::vector<std::unique_ptr<RecordStream::State>> ended;
    struct Question {
        State* state;
        bool answered = false;
    };
    std::vector<PulseInternals::Query<Question>> queries;

    static std::optional<SinkRecord> describe(const pa_sink_info* info, int eol) {
        if (!info || eol != 0 || !info->name || !info->monitor_source_name) return std::nullopt;
        return SinkRecord{info->index, info->name, info->monitor_source_name};
    }

    // Starts recording the monitor of `sink`, unless it records already or
    // is not wanted.
    void open(const SinkRecord& sink) {
        if (recordings.contains(sink.index) || (callbacks.wanted && !callbacks.wanted(sink))) return;
        auto state = std::make_unique<RecordStream::State>();
        // In brief blocks, so that the output renders little ahead: a stream
        // the server moves onto it (its own went away) loses what it had
        // rendered ahead.
        state->blocks = PulseClient::Blocks::brief;
        state->ofAnOutput = true;
        if (callbacks.recorder) state->callbacks = callbacks.recorder(sink);
        state->onGone = [this, index = sink.index, name = sink.name](int code, bool started) {
            gone(index, name, code, started);
        };
        PulseInternals::open(*this, sink.index, std::move(state), sink.monitorName, std::nullopt, PulseClient::Moves::never,
                             [this, &sink](int code) { missing(sink.name, code); });
    }

    void missing(const std::string& name, int code) const {
        if (callbacks.onMissing) callbacks.onMissing(name, code);
    }

    // A recording ended on its own (its output went away, or it never
    // started). Runs inside that recording's own callback.
    void gone(std::uint32_t index, const std::string& name, int code, bool started) {
        if (PulseInternals::retire(*this, index) && !started) missing(name, code);
    }

    // The output went away before its recording heard of it: no sample of
    // it comes any more.
    void removed(std::uint32_t index) {
        auto found = recordings.find(index);
        if (found == recordings.end()) return;
        auto state = std::move(found->second);
        recordings.erase(found);
        PulseInternals::release(*state);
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

    void collect() { PulseInternals::collect(*this); }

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

    void stop() { PulseInternals::stopWatching(*this); }
};

std::unique_ptr<OutputMonitors> PulseClient::recordEachOutput(OutputCallbacks callbacks, std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    auto state = std::make_unique<OutputMonitors::State>();
    state->loop = loop_.get();
    state->callbacks = std::move(callbacks);
    auto* raw = state.get();
    std::unique_ptr<OutputMonitors> result(new OutputMonitors(shared_from_this(), std::move(state)));

    PulseInternals::watch(*raw, timeout);

    // Listed after subscribing, so that none appears unseen in between.
    auto* sinks = pa_context_get_sink_info_list(
        loop_->context,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* state = static_cast<OutputMonitors::State*>(data);
            if (const auto sink = OutputMonitors::State::describe(info, eol)) state->open(*sink);
            state->loop->signal();
        },
        raw);
    loop_->complete(sinks, "sink list", timeout);
    loop_->waitUntil([raw] { return raw->allSettled(); }, timeout);
    return result;
}

OutputMonitors::OutputMonitors(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state)
    : client_(std::move(client)), state_(std::move(state)) {}

OutputMonitors::~OutputMonitors() { stop(); }

std::vector<std::uint32_t> OutputMonitors::outputs() const {
    std::vector<std::uint32_t> indices;
    if (!state_) return indices;
    PulseClient::Loop::Lock lock(client_->loop_->mainloop);
    for (const auto& [index, recording] : state_->recordings) indices.push_back(index);
    return indices;
}

void OutputMonitors::stop() {
    if (!state_) return;
    PulseClient::Loop::Lock lock(client_->loop_->mainloop);
    state_->stop();
}

}  // namespace platform::capture
