// One connection to the sound server (PulseAudio, or PipeWire's pulse
// server) on its own threaded main loop: what the server's defaults are,
// which streams record from which sources, record streams (of a device, or
// of each stream that plays on a sink) and a single playback slot.
//
//   auto client = platform::capture::PulseClient::shared();
//   auto info = client->serverInfo();
//   auto stream = client->record(info.defaultSinkName + ".monitor",
//                                {.onSamples = [&](std::vector<float> s) { ... }});
//   ...
//   stream->stop();
#pragma once

#include "platform/capture/OutputMonitors.h"
#include "platform/capture/PlaybackRecording.h"
#include "platform/capture/PulseError.h"
#include "platform/capture/RecordStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

struct ServerInfo {
    std::string defaultSinkName;    // empty: no output device
    std::string defaultSourceName;  // empty: no input device
};

struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    bool isMonitor = false;  // the monitor of a sink, not a microphone
};

// One output device, as the server lists it.
struct SinkRecord {
    std::uint32_t index = 0;
    std::string name;
    std::string monitorName;  // the source that records what it plays
};

// One stream that records from a source, as the server lists it.
struct SourceOutputRecord {
    std::uint32_t index = 0;
    std::uint32_t sourceIndex = 0;
    bool sourceIsMonitor = false;
    bool corked = false;
    bool hasClient = false;  // module-internal streams (remap, loopback) have none
    int pid = -1;            // "application.process.id"; -1 when absent or unreadable
    std::string binary;      // "application.process.binary"
    std::string applicationName;  // "application.name"
};

// One stream that plays on a sink, as the server lists it.
struct SinkInputRecord {
    std::uint32_t index = 0;
    std::uint32_t sinkIndex = 0;
    // Made by a connection of this process, whatever its properties say.
    bool fromThisConnection = false;
    // Played by a client; a module's own stream has none (a combined sink
    // handing what was played to it on to its devices, a loopback).
    bool hasClient = false;
    int pid = -1;  // "application.process.id"; -1 when absent or unreadable
    std::string applicationName;
    // When the server told of a stream that began while recording; none
    // for those that played before (or moved here).
    std::optional<std::chrono::system_clock::time_point> appearedAt;
};

struct PulseLoop;

class PulseClient : public std::enable_shared_from_this<PulseClient> {
public:
    // Connects to the server named by PULSE_SERVER (or the default one) and
    // waits at most `timeout`. Throws PulseError("connect", code).
    static std::shared_ptr<PulseClient> connect(const std::string& applicationName,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The process's client: the last one made, while it is still connected
    // and PULSE_SERVER has not changed; otherwise a new one. Throws as connect().
    static std::shared_ptr<PulseClient> shared();

    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool isConnected() const;

    // Each query waits at most `timeout` for the server's answer and throws
    // PulseError when the answer does not come (the code PA_ERR_TIMEOUT while
    // the connection stands), never taking that for "there is none".
    ServerInfo serverInfo(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::optional<SourceInfo> source(const std::string& name,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::vector<SourceOutputRecord> recordingClients(std::chrono::milliseconds timeout = std::chrono::seconds(1));
    // The index of the sink `name`; none when there is no such sink.
    std::optional<std::uint32_t> sinkIndex(const std::string& name,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Makes the sink `index`, when nothing plays on it, render from now on
    // in the blocks its streams ask for: it is suspended and resumed. An
    // idle sink may have rendered seconds ahead before a recorder of its
    // monitor asked for short blocks, and it goes on from there; a stream
    // moved onto it meanwhile loses what the sink cannot take back (the
    // server drops up to that much of it), and its monitor hears nothing
    // until that block ends. False when the sink plays, renders no further
    // ahead than its blocks ask for, is suspended or gone, or the server
    // refuses.
    bool renderAfresh(std::uint32_t index, std::chrono::milliseconds timeout = std::chrono::seconds(2));

    struct RecordCallbacks {
        // 16 kHz mono float samples, on the client's loop thread. A hole in
        // the stream arrives as zeros of its length, so the time base holds.
        std::function<void(std::vector<float>)> onSamples;
        // The moment the stream's first sample was taken, by the server's
        // own timing of the stream (not by when samples reach this
        // process), so that streams of one server line up. Told again
        // whenever later reports move it (see FirstSampleMoments).
        std::function<void(std::chrono::system_clock::time_point)> onFirstSampleAt;
        // Each timing report: the moment the sample at `position` (counted
        // from the stream's first) was taken, by the same timing. Over a long
        // stream these follow the device's own clock, which the first
        // moment and a nominal rate do not. One comes at every block while
        // the stream is young or a young stream of the same output wants
        // reports to pair with, else once a second (see RecordBlockPolicy):
        // the reports of an output's streams taken between the same two
        // blocks are late alike, so they can be set against each other.
        std::function<void(std::int64_t position, std::chrono::system_clock::time_point)> onTiming;
        // The stream ended on its own (server gone, device removed), once.
        std::function<void(const std::string& reason)> onEnded;
        // A stream that goes on elsewhere when its output goes away (see
        // Moves): it records the monitor of the sink `sinkName` (index
        // `sinkIndex`) from now on. What follows (samples, timings, first-
        // sample moments) is of that new stream, counted from its own first
        // sample.
        std::function<void(const std::string& sinkName, std::uint32_t sinkIndex)> onMoved;
    };
    // Whether a record stream goes where the server moves it (the server
    // moves those on a default device when the default changes; a sink's
    // monitor is the default source where there is no microphone) or stays
    // on its device, so that its timing stays that device's all through.
    // The monitor of an output may also stay on it only while it lives:
    // when that output goes away (a headset unplugged), the stream goes on
    // from the monitor of the default output, or of any other one, telling
    // onMoved first; it ends only when there is none.
    enum class Moves { withTheServer, never, whenItsOutputGoes };
    // How long the blocks are that a record stream asks its source for: a
    // sink renders in the shortest blocks its monitor's streams ask for.
    // A stream moved onto a sink loses what the sink rendered ahead and
    // cannot take back: up to a block of it (tens of milliseconds at 85).
    // RecordBlockPolicy holds the lengths and what they cost.
    enum class Blocks {
        // About 85 ms.
        usual,
        // About 40 ms: what a sink going away or taking a moved stream
        // loses stays under a gap a listener hears.
        brief,
        // About 250 ms: asked of an output whose programs play at a slower
        // pace, once its recordings are past their first seconds (see
        // OutputPace).
        relaxed,
    };
    // Records `device` as 32-bit float, 16000 Hz, mono, in the usual
    // blocks. Throws PulseError with the step "create", "format", "connect
    // stream" or "start" (the stream failed instead of starting).
    std::unique_ptr<RecordStream> record(const std::string& device, RecordCallbacks callbacks,
                                         Moves moves = Moves::withTheServer,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct PlaybackCallbacks {
        // Whether to record this stream; on the client's loop thread.
        std::function<bool(const SinkInputRecord&)> wanted;
        // The callbacks of a wanted stream's recording, asked for once per
        // recording on the loop thread (again for a stream that moved). Its
        // onEnded tells that the stream ended, moved to another sink or
        // could not be recorded.
        std::function<RecordCallbacks(const SinkInputRecord&)> recorder;
        // The server refused to record a single stream (the code), once.
        std::function<void(int code)> onRefused;
    };
    // Records each stream that plays on any sink, other than those `wanted`
    // turns down, through a monitor stream of that stream alone on the sink
    // it plays on: those playing now and those that come later, until
    // stop(). A stream moved to another sink is recorded anew there (its
    // recording on the old sink ends first). First makes sure the server
    // records single streams, on a silent, corked stream of its own on the
    // sink `probeSink`; throws PulseError("monitor stream", code) when it
    // refuses, or with the step "sink info", "subscribe" or "sink input
    // list" when the server fails.
    std::unique_ptr<PlaybackRecording> recordEachPlayback(const std::string& probeSink, PlaybackCallbacks callbacks,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct OutputCallbacks {
        // Whether to record this output's monitor; on the client's loop thread.
        std::function<bool(const SinkRecord&)> wanted;
        // The callbacks of a wanted output's monitor recording, asked for
        // once per output on the loop thread. Its onEnded tells that the
        // output went away or that its recording failed once connected.
        std::function<RecordCallbacks(const SinkRecord&)> recorder;
        // A wanted output whose monitor could not be recorded: its name and
        // the server's error.
        std::function<void(const std::string& sinkName, int code)> onMissing;
    };
    // Records the monitor of each output device, other than those `wanted`
    // turns down, as record() does with Moves::never but in brief blocks (a
    // stream moved onto an output loses little): the outputs there now and
    // those that appear later (a headset plugged in), each until it goes
    // away or stop(). Returns once the monitors of the outputs there now
    // record or failed (or `timeout` passed). Throws PulseError with the step
    // "subscribe" or "sink list" when the server fails.
    std::unique_ptr<OutputMonitors> recordEachOutput(OutputCallbacks callbacks,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Plays 32-bit float mono samples at `rate` on the default sink, after
    // stopping whatever this client played before. False when there is no
    // output device or the stream cannot start; nothing is thrown.
    bool play(const std::vector<float>& samples, std::uint32_t rate);
    void stopPlaying();
    // Until when a sound that a client of this process played may still be
    // heard (its length, or until it was stopped, and a second for the
    // device); the epoch when none played yet.
    static std::chrono::system_clock::time_point ownSoundsEndBy();
    // The moment up to which every event of the server's has been read and
    // every new stream it told of is known (see PulseLoop::settledUntil).
    // In a callback of this client's only.
    std::chrono::system_clock::time_point eventsReadUntil() const;

private:
    explicit PulseClient(std::unique_ptr<PulseLoop> loop);

    std::unique_ptr<PulseLoop> loop_;
};

}  // namespace platform::capture
