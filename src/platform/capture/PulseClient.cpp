/*
 * Asks the sound server questions and plays one sound at a time over a single connection. Each
 * query locks the main loop, starts an asynchronous request whose callback fills an answer on the
 * caller's stack, and waits until that callback signals. Playback keeps its stream in the loop's
 * one slot, which play() empties through stopPlaying() before filling it again. Beside the slot
 * runs a process-wide atomic, shared by the clients of this process, that holds how long their
 * sounds may still be heard; play() raises it and stopPlaying() may lower it.
 */
#include "platform/capture/PulseClient.h"

#include "platform/capture/PulseLoop.h"
#include "platform/capture/PulseProperties.h"
#include "platform/capture/RecordBlockPolicy.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

// record(), recordEachPlayback() and recordEachOutput() live with what they
// make: RecordStream.cpp, PlaybackRecording.cpp and OutputMonitors.cpp.

namespace platform::capture {

namespace {

// The latest moment a sound this process played may still be heard, in
// system-clock ticks.
std::atomic<std::int64_t> ownSoundsEnd{0};

// A sound that stops at `end` may be heard for a second more (the device's
// buffer), in system-clock ticks.
std::int64_t heardUntil(std::chrono::system_clock::time_point end) {
    // The count is in the clock's own ticks, so that it fits an atomic integer; ownSoundsEndBy()
    // turns it back with the same duration type.
    return (end + std::chrono::seconds(1)).time_since_epoch().count();
}

}  // namespace

std::shared_ptr<PulseClient> PulseClient::connect(const std::string& applicationName,
                                                  std::chrono::milliseconds timeout) {
    // The constructor is private, out of reach of make_shared. The client must be held by a
    // shared_ptr, since recordings take shared_from_this() to keep it alive.
    return std::shared_ptr<PulseClient>(new PulseClient(PulseLoop::open(applicationName, timeout)));
}

std::shared_ptr<PulseClient> PulseClient::shared() {
    static std::mutex mutex;
    static std::shared_ptr<PulseClient> client;
    static std::string server;
    // Held while connecting too, so threads that ask at the same moment wait and get the same
    // client instead of making one each.
    std::lock_guard guard(mutex);
    const char* current = std::getenv("PULSE_SERVER");
    // An unset variable and an empty one count as the same server.
    std::string wanted = current ? current : "";
    if (!client || !client->isConnected() || server != wanted) {
        // When connect() throws, neither static has changed, so the next call tries again. A
        // replaced client lives on for as long as others hold it.
        client = connect("Tamo");
        server = wanted;
    }
    return client;
}

PulseClient::PulseClient(std::unique_ptr<PulseLoop> loop) : loop_(std::move(loop)) {}

PulseClient::~PulseClient() {
    // Must come before the members go: the stream in the slot belongs to the context of loop_.
    stopPlaying();
}

bool PulseClient::isConnected() const {
    PulseLoop::Lock lock(*loop_->mainloop);
    // A context that is still connecting, has failed or was closed counts as not connected.
    return pa_context_get_state(loop_->context) == PA_CONTEXT_READY;
}

ServerInfo PulseClient::serverInfo(std::chrono::milliseconds timeout) {
    PulseLoop::Lock lock(*loop_->mainloop);
    struct Answer {
        PulseLoop* loop;
        ServerInfo info;
    } answer{loop_.get(), {}};
    auto* operation = pa_context_get_server_info(
        loop_->context,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* a = static_cast<Answer*>(data);
            // The server's names may be null, which a std::string cannot be made from; they become
            // empty, the header's sign for no device.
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
    PulseLoop::Lock lock(*loop_->mainloop);
    struct Answer {
        PulseLoop* loop;
        std::optional<SourceInfo> info;
    } answer{loop_.get(), {}};
    auto* operation = pa_context_get_source_info_by_name(
        loop_->context, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* a = static_cast<Answer*>(data);
            // List callbacks run once per entry with eol 0, then once more with a nonzero eol and
            // no entry to read, at the end or on an error.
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
    PulseLoop::Lock lock(*loop_->mainloop);
    struct Answer {
        PulseLoop* loop;
        // Whether each source is a monitor, by source index. The source list must be complete
        // before the outputs are asked for, as their callback looks sources up here.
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
                // With source 3 listed as a monitor, a stream recording from 3 gets true. A source
                // that appeared between the two lists is not in the map and counts as no monitor.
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
    PulseLoop::Lock lock(*loop_->mainloop);
    const auto sink = loop_->sink(name, timeout);
    if (!sink) return std::nullopt;
    return sink->index;
}

// Three requests in a row, each given the full timeout: the sink's state, its suspension and its
// resumption. The loop stays locked by this call except while it waits.
bool PulseClient::renderAfresh(std::uint32_t index, std::chrono::milliseconds timeout) {
    PulseLoop::Lock lock(*loop_->mainloop);
    struct Answer {
        PulseLoop* loop;
        // Stays none when the sink is gone; none differs from PA_SINK_IDLE, so the check after the
        // query turns that case down as well.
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
    const auto asDuration = [](pa_usec_t value) { return std::chrono::microseconds(static_cast<std::int64_t>(value)); };
    if (!RecordBlockPolicy::rendersFromBefore(asDuration(answer.ahead), asDuration(answer.asked))) return false;
    // True when the server answered in time and reported success; an answer that does not come
    // leaves done false.
    const auto suspend = [&](bool suspended) {
        struct Outcome {
            PulseLoop* loop;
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

std::chrono::system_clock::time_point PulseClient::ownSoundsEndBy() {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ownSoundsEnd.load()));
}

std::chrono::system_clock::time_point PulseClient::eventsReadUntil() const { return loop_->settledUntil(); }

bool PulseClient::play(const std::vector<float>& samples, std::uint32_t rate) {
    // Comes before soundEnd is overwritten, because stopPlaying() compares against the end of the
    // sound that was playing until now.
    stopPlaying();
    // Guards the division; a rate of zero is turned down further on, as no valid sample spec has
    // it.
    if (rate > 0) {
        const auto lasts = std::chrono::duration<double>(static_cast<double>(samples.size()) / rate);
        // 96000 samples at 48000 last 2 s, so the end lies 3 s from now. It is published before
        // the stream exists, so that no part of the sound is heard while ownSoundsEndBy() still
        // tells an earlier end.
        const std::int64_t end = heardUntil(std::chrono::system_clock::now() +
                                            std::chrono::duration_cast<std::chrono::system_clock::duration>(lasts));
        loop_->soundEnd = end;
        std::int64_t known = ownSoundsEnd.load();
        // Raises the shared end and does not lower it: a failed exchange reloads `known`, and the
        // loop stops once another client's later end is there.
        while (known < end && !ownSoundsEnd.compare_exchange_weak(known, end)) {
        }
    }
    PulseLoop::Lock lock(*loop_->mainloop);
    if (pa_context_get_state(loop_->context) != PA_CONTEXT_READY) return false;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    if (!pa_sample_spec_valid(&spec)) return false;
    pa_stream* stream = pa_stream_new(loop_->context, "Tamo chime", &spec, nullptr);
    if (!stream) return false;
    // Wakes settle() at each change of the stream's state; without it the wait would not notice
    // that the stream became ready or failed.
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* data) { static_cast<PulseLoop*>(data)->signal(); }, loop_.get());
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        pa_stream_unref(stream);
        return false;
    }
    bool settled = loop_->settle(stream, std::chrono::seconds(2));
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        // Cleared first, so that disconnecting does not call back into the loop for a stream about
        // to be released.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return false;
    }
    // The size is in bytes: 480 samples make 1920. With no free callback given, the library copies
    // the data, so the caller's vector may go once this returns.
    if (!samples.empty()) pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    // Let the stream run out on its own: the server plays what it holds even
    // when that is less than its start threshold.
    pa_operation* drain = pa_stream_drain(stream, nullptr, nullptr);
    // Gives up this reference to the operation without cancelling it; the drain goes on.
    if (drain) pa_operation_unref(drain);
    // The slot now owns the stream's reference, which stopPlaying() releases. A sound that has run
    // out stays here until then.
    loop_->playback = stream;
    return true;
}

void PulseClient::stopPlaying() {
    PulseLoop::Lock lock(*loop_->mainloop);
    // Emptied under the lock, so a second call finds nothing and returns.
    pa_stream* stream = std::exchange(loop_->playback, nullptr);
    if (!stream) return;
    // A sound cut short ends now, unless another one lasts longer.
    std::int64_t latest = loop_->soundEnd.load();
    // A sound begun at 0 s that lasts 10 s has its end at 11 s; cut at 3 s, that becomes 4 s. The
    // exchange succeeds only while the shared end is still this sound's 11: if another client has
    // raised it to 20, it stays 20. For a sound that ran out long ago, `cut` is past `latest` and
    // nothing changes.
    const std::int64_t cut = heardUntil(std::chrono::system_clock::now());
    if (cut < latest) ownSoundsEnd.compare_exchange_strong(latest, cut);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    // A stream that failed or ended has nothing to flush or disconnect and is just released. For a
    // live one, the flush drops what the server still holds, so the sound stops instead of playing
    // out.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr);
        if (flush) pa_operation_unref(flush);
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
}

}  // namespace platform::capture
