#include "platform/capture/RecordStreamState.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::capture {

namespace {

// Blocks of the policy's length; the rest as the server likes.
pa_buffer_attr bufferAttributes(const RecordBlockPolicy& policy) {
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    const auto fragment = static_cast<pa_usec_t>(policy.blockLength().count());
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &captureSpec));
    return attributes;
}

}  // namespace

std::optional<RecordFailure> RecordStreamState::connect(const std::string& source, std::optional<std::uint32_t> monitorOf,
                                                        PulseClient::Moves movesHow) {
    if (!pa_sample_spec_valid(&captureSpec)) return RecordFailure{"format", PA_ERR_INVALID};
    pa_stream* made = pa_stream_new(loop->context, "Tamo capture", &captureSpec, nullptr);
    if (!made) return RecordFailure{"create", loop->error()};
    stream = made;
    device = source;
    moves = movesHow;
    pa_stream_set_state_callback(made, &RecordStreamState::onState, this);
    pa_stream_set_read_callback(made, &RecordStreamState::onRead, this);
    pa_stream_set_latency_update_callback(made, &RecordStreamState::onTiming, this);
    if (monitorOf && pa_stream_set_monitor_stream(made, *monitorOf) < 0) return RecordFailure{"monitor stream", loop->error()};

    const pa_buffer_attr attributes = bufferAttributes(policy);
    const char* name = source.empty() ? nullptr : source.c_str();
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    // An output's monitor leaves the output at its own rate: a stream of a
    // fixed rate other than the device's makes the server switch an idle
    // output to a rate it converts from more easily (an output loaded at
    // 44.1 kHz to 48 kHz for 16 kHz), and every program on it is resampled
    // from then on. One whose rate may change never does; the server
    // converts to the capture's format as for any other stream.
    if (ofAnOutput) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_VARIABLE_RATE);
    if (moves != PulseClient::Moves::withTheServer) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(made, name, &attributes, flags) < 0) return RecordFailure{"connect stream", loop->error()};
    return std::nullopt;
}

void RecordStreamState::release() {
    leavePace();
    if (lookup) {
        pa_operation_cancel(lookup);
        pa_operation_unref(std::exchange(lookup, nullptr));
    }
    for (pa_stream* gone : std::exchange(retired, {})) pa_stream_unref(gone);
    pa_stream* own = std::exchange(stream, nullptr);
    if (!own) return;
    pa_stream_set_read_callback(own, nullptr, nullptr);
    pa_stream_set_latency_update_callback(own, nullptr, nullptr);
    pa_stream_set_state_callback(own, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(own))) pa_stream_disconnect(own);
    pa_stream_unref(own);
}

void RecordStreamState::onState(pa_stream* s, void* data) {
    auto* state = static_cast<RecordStreamState*>(data);
    auto now = pa_stream_get_state(s);
    state->loop->signal();
    if (now == PA_STREAM_READY) {
        state->started = true;
        state->moving = false;
        state->joinPace(s);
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

void RecordStreamState::end(int code) {
    ended = true;
    leavePace();
    if (callbacks.onEnded) {
        const char* text = pa_strerror(code);
        callbacks.onEnded(text ? text : "stream ended");
    }
    // Last: the owner may retire this state.
    if (onGone) onGone(code, started);
}

void RecordStreamState::lookForAnotherOutput() {
    leavePace();
    pa_stream* gone = std::exchange(stream, nullptr);
    pa_stream_set_read_callback(gone, nullptr, nullptr);
    pa_stream_set_latency_update_callback(gone, nullptr, nullptr);
    pa_stream_set_state_callback(gone, nullptr, nullptr);
    retired.push_back(gone);
    started = false;
    moving = true;
    policy.restart();
    moments = FirstSampleMoments();
    told.reset();
    candidates.clear();
    defaultSink.clear();
    lookup = pa_context_get_server_info(
        loop->context,
        [](pa_context*, const pa_server_info* info, void* data) { static_cast<RecordStreamState*>(data)->onDefaultSink(info); },
        this);
    if (!lookup) end(pa_context_errno(loop->context));
}

void RecordStreamState::onDefaultSink(const pa_server_info* info) {
    pa_operation_unref(std::exchange(lookup, nullptr));
    if (info && info->default_sink_name) defaultSink = info->default_sink_name;
    lookup = pa_context_get_sink_info_list(
        loop->context,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            static_cast<RecordStreamState*>(data)->onSink(info, eol);
        },
        this);
    if (!lookup) end(pa_context_errno(loop->context));
}

// The default sink when the server lists it, else the first other one.
void RecordStreamState::onSink(const pa_sink_info* info, int eol) {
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

void RecordStreamState::moveTo(const Candidate& sink) {
    if (auto failure = connect(sink.monitor, std::nullopt, moves)) {
        if (stream) retired.push_back(std::exchange(stream, nullptr));
        return end(failure->code);
    }
    if (callbacks.onMoved) callbacks.onMoved(sink.name, sink.index);
}

void RecordStreamState::askForBlocks(PulseClient::Blocks blocks) {
    if (policy.blocks() == blocks) return;
    policy.setBlocks(blocks);
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    const pa_buffer_attr attributes = bufferAttributes(policy);
    if (pa_operation* asked = pa_stream_set_buffer_attr(stream, &attributes, nullptr, nullptr)) pa_operation_unref(asked);
}

void RecordStreamState::joinPace(pa_stream* s) {
    if (!paceKind) return;
    const std::uint32_t source = pa_stream_get_device_index(s);
    if (source == PA_INVALID_INDEX) return;
    followPace(loop->pace.join(source, this, *paceKind, OutputPace::Clock::now()));
}

void RecordStreamState::leavePace() {
    if (!paceKind || !loop) return;
    followPace(loop->pace.leave(this, OutputPace::Clock::now()));
}

void RecordStreamState::followPace(const OutputPace::Changes& changes) {
    for (const auto& [member, blocks] : changes) static_cast<RecordStreamState*>(member)->askForBlocks(blocks);
}

// Each timing report of the server tells when the sample at the stream's
// write position was taken: the report's moment, less what the source
// still held, less the stream's length so far.
void RecordStreamState::onTiming(pa_stream* s, void* data) {
    auto* state = static_cast<RecordStreamState*>(data);
    state->policy.timingReported();
    const pa_timing_info* info = pa_stream_get_timing_info(s);
    if (!info) return;
    const auto reported = std::chrono::system_clock::time_point(
        std::chrono::seconds(info->timestamp.tv_sec) + std::chrono::microseconds(info->timestamp.tv_usec));
    state->loop->serverWasCurrentAt(reported);
    if (info->write_index <= 0) return;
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

// How many blocks a stream that asks at every block keeps the loop reading
// each message as it comes, from the block just read: a block that comes a
// little late is still read at once.
constexpr int eagerAfterABlock = 3;

// When the block policy says so (see RecordBlockPolicy): a young stream
// keeps the other streams of its source asking at every block meanwhile.
void RecordStreamState::askForTiming(pa_stream* s) {
    const auto now = RecordBlockPolicy::Clock::now();
    // The source is asked of the library only while some stream pairs: every
    // call into it costs a system call, at every block of every stream.
    std::optional<RecordBlockPolicy::Clock::time_point> pairingUntil;
    if (policy.young() || !loop->pairingWanted.empty()) {
        const std::uint32_t source = pa_stream_get_device_index(s);
        if (policy.young()) loop->pairingWanted[source] = now + RecordBlockPolicy::pairingHeld;
        std::erase_if(loop->pairingWanted, [now](const auto& wanted) { return wanted.second <= now; });
        if (const auto pairing = loop->pairingWanted.find(source); pairing != loop->pairingWanted.end())
            pairingUntil = pairing->second;
    }
    // Reports at every block need the loop to read every block as it comes,
    // for as long as this stream asks at each of them: each block read renews
    // it, and it lapses a few blocks after the last.
    if (policy.young() || pairingUntil)
        loop->mainloop->wakeForEachMessageUntil(now + eagerAfterABlock * policy.blockLength());
    if (!policy.asksForTimingNow(now, pairingUntil)) return;
    pa_operation* update = pa_stream_update_timing_info(s, nullptr, nullptr);
    if (!update) return;
    pa_operation_unref(update);
    policy.timingAsked(now);
}

void RecordStreamState::onRead(pa_stream* s, size_t, void* data) {
    auto* state = static_cast<RecordStreamState*>(data);
    if (const auto now = OutputPace::Clock::now(); state->loop->pace.changesBy(now))
        state->followPace(state->loop->pace.update(now));
    state->askForTiming(s);
    // Peeking tells by a length of 0 that nothing is left to read.
    for (;;) {
        const void* bytes = nullptr;
        size_t length = 0;
        if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0) return;
        std::vector<float> samples(length / sizeof(float), 0.0f);
        if (bytes) std::memcpy(samples.data(), bytes, samples.size() * sizeof(float));
        pa_stream_drop(s);
        if (state->callbacks.onSamples && !samples.empty()) state->callbacks.onSamples(std::move(samples));
    }
}

}  // namespace platform::capture
