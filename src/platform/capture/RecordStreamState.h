// What a record stream's callbacks reach: its libpulse stream, the callbacks
// of its owner, the timing reports of its first sample, and the search for
// another output when its own goes away. Record streams of every kind (of a
// device, of one program, of an output's monitor) are made of one. Everything
// here runs on the loop's thread or with it locked.
#pragma once

#include "platform/capture/FirstSampleMoments.h"
#include "platform/capture/PulseClient.h"
#include "platform/capture/PulseLoop.h"
#include "platform/capture/RecordBlockPolicy.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

// What every record stream delivers (see RecordBlockPolicy).
inline constexpr pa_sample_spec captureSpec{PA_SAMPLE_FLOAT32LE, RecordBlockPolicy::sampleRate,
                                            RecordBlockPolicy::channels};

// Where a record stream failed: the step and the server's error.
struct RecordFailure {
    const char* step;
    int code;
};

// Lives as long as the RecordStream (or the recording of its owner).
struct RecordStreamState {
    PulseLoop* loop = nullptr;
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
    // How long its blocks are, and when it asks for timing reports.
    RecordBlockPolicy policy;
    // Whether the stream records an output's monitor, which leaves the
    // output at the rate it runs at (see connect).
    bool ofAnOutput = false;
    // What the stream is to its output's pace (see OutputPace); none: it
    // takes no part (a microphone's).
    std::optional<OutputPace::Kind> paceKind;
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

    // Makes the stream and connects it to `source` (the server's default
    // when empty), only the sink input `monitorOf` when given; it moves as
    // `movesHow` says. On failure the state may hold a stream that its
    // owner releases.
    std::optional<RecordFailure> connect(const std::string& source, std::optional<std::uint32_t> monitorOf,
                                         PulseClient::Moves movesHow = PulseClient::Moves::withTheServer);
    // Disconnects and frees the stream; no callback of it runs after.
    void release();
    // Asks the server for blocks of another length from now on.
    void askForBlocks(PulseClient::Blocks blocks);

private:
    static void onState(pa_stream* s, void* data);
    void end(int code);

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

    // Joins the pace of its output once it records, and leaves it when it
    // ends; what changes for the others there is asked of them at once.
    void joinPace(pa_stream* s);
    void leavePace();
    void followPace(const OutputPace::Changes& changes);

    static void onTiming(pa_stream* s, void* data);
    void askForTiming(pa_stream* s);
    static void onRead(pa_stream* s, size_t, void* data);
};

}  // namespace platform::capture
