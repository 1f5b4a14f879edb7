#include "platform/capture/PulseClient.h"

#include "platform/capture/FirstSampleMoments.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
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

// About 85 ms of 16 kHz float samples per fragment.
constexpr pa_usec_t fragmentMicroseconds = 85'000;

}  // namespace

PulseError::PulseError(std::string step, int code)
    : DomainError(std::string(pulseErrorDomain), code, describe(step, code)), step_(std::move(step)) {}

// The main loop and context. Every libpulse call happens with the loop locked
// (or on the loop's thread, inside a callback).
struct PulseClient::Loop {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* playback = nullptr;

    ~Loop() {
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
    if (!loop_->finish(operation, timeout)) throw PulseError("server info", loop_->error());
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
    // An unknown name ends the operation with an error; that is "no such source".
    if (!operation) throw PulseError("source info", loop_->error());
    loop_->finish(operation, timeout);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(loop_->context))) throw PulseError("source info", loop_->error());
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
    if (!loop_->finish(sources, timeout)) throw PulseError("source list", loop_->error());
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
    if (!loop_->finish(outputs, timeout)) throw PulseError("source output list", loop_->error());
    return answer.outputs;
}

// What a record stream's callbacks reach. Lives as long as the RecordStream.
struct RecordStream::State {
    PulseClient::Loop* loop = nullptr;
    pa_stream* stream = nullptr;
    PulseClient::RecordCallbacks callbacks;
    bool started = false;
    bool ended = false;
    // What the server's timing reports say of the stream's first sample.
    FirstSampleMoments moments;
    std::optional<std::chrono::system_clock::time_point> told;
    static constexpr int wantedTimings = 200;
    int timings = 0;
    bool updating = false;

    static void onState(pa_stream* s, void* data) {
        auto* state = static_cast<State*>(data);
        auto now = pa_stream_get_state(s);
        state->loop->signal();
        if (!state->started || state->ended || PA_STREAM_IS_GOOD(now)) return;
        state->ended = true;
        if (state->callbacks.onEnded) {
            int code = pa_context_errno(pa_stream_get_context(s));
            const char* text = pa_strerror(code);
            state->callbacks.onEnded(text ? text : "stream ended");
        }
    }

    // Each timing report of the server tells when the sample at the stream's
    // write position was taken: the report's moment, less what the source
    // still held, less the stream's length so far.
    static void onTiming(pa_stream* s, void* data) {
        auto* state = static_cast<State*>(data);
        state->updating = false;
        const pa_timing_info* info = pa_stream_get_timing_info(s);
        if (!info || info->write_index <= 0) return;
        ++state->timings;
        const auto reported = std::chrono::system_clock::time_point(
            std::chrono::seconds(info->timestamp.tv_sec) + std::chrono::microseconds(info->timestamp.tv_usec));
        const pa_usec_t written = pa_bytes_to_usec(static_cast<std::uint64_t>(info->write_index), pa_stream_get_sample_spec(s));
        // A monitor's samples are heard once the sink has played what it
        // holds: they are taken that much later than they are written.
        const auto first = reported - std::chrono::microseconds(static_cast<std::int64_t>(written + info->source_usec)) +
                           std::chrono::microseconds(static_cast<std::int64_t>(info->sink_usec));
        state->moments.add(info->write_index, first);
        const auto moment = state->moments.best();
        if (!moment || moment == state->told) return;
        state->told = moment;
        if (state->callbacks.onFirstSampleAt) state->callbacks.onFirstSampleAt(*moment);
    }

    // Asks for more timing reports than the server sends by itself while the
    // stream is young, so its first moment is known closely early on.
    void askForTiming(pa_stream* s) {
        if (updating || timings >= wantedTimings) return;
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

std::unique_ptr<RecordStream> PulseClient::record(const std::string& device, RecordCallbacks callbacks,
                                                  std::chrono::milliseconds timeout) {
    Loop::Lock lock(loop_->mainloop);
    if (pa_context_get_state(loop_->context) != PA_CONTEXT_READY) throw PulseError("create", loop_->error());
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    if (!pa_sample_spec_valid(&spec)) throw PulseError("format", PA_ERR_INVALID);
    pa_stream* stream = pa_stream_new(loop_->context, "Tamo capture", &spec, nullptr);
    if (!stream) throw PulseError("create", loop_->error());

    auto state = std::make_unique<RecordStream::State>();
    state->loop = loop_.get();
    state->stream = stream;
    state->callbacks = std::move(callbacks);
    // From here on the RecordStream owns the stream and disconnects it on any failure.
    std::unique_ptr<RecordStream> result(new RecordStream(shared_from_this(), std::move(state)));
    RecordStream::State* raw = result->state_.get();
    pa_stream_set_state_callback(stream, &RecordStream::State::onState, raw);
    pa_stream_set_read_callback(stream, &RecordStream::State::onRead, raw);
    pa_stream_set_latency_update_callback(stream, &RecordStream::State::onTiming, raw);

    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentMicroseconds, &spec));
    const char* name = device.empty() ? nullptr : device.c_str();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream, name, &attributes, flags) < 0)
        throw PulseError("connect stream", loop_->error());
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

bool PulseClient::play(const std::vector<float>& samples, std::uint32_t rate) {
    stopPlaying();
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
    if (!state_ || !state_->stream) return;
    PulseClient::Loop::Lock lock(client_->loop_->mainloop);
    pa_stream* stream = std::exchange(state_->stream, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace platform::capture
