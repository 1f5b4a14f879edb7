// How a record stream asks the server for its samples: in blocks of what
// length, and when it asks for a timing report.
//
// Why the blocks are as long as they are: a sink renders in the shortest
// blocks that its monitor's streams ask for, and it holds up to about two of
// them ahead. A stream the server moves onto a sink (its own output went
// away) loses what the sink rendered ahead and cannot take back, and a
// recording whose output goes away loses what it gathered but had not sent
// yet: up to a block each. So the recordings of outputs and of single
// programs ask for brief blocks (20 ms), and the rest for the usual ones
// (85 ms), which lose at most a few tens of milliseconds where that matters
// less.
//
// What they cost: every block wakes the server and this process once per
// recording, and a sink that renders in brief blocks wakes as often for
// every program on it; each timing report asked for adds a round trip to
// the server. Six recordings in 20 ms blocks cost the server several percent
// of a core, where its default latency costs it under one.
//
//   RecordBlockPolicy policy(PulseClient::Blocks::brief);
//   attributes.fragsize = bytesOf(policy.blockLength());
//   // at each block:
//   if (policy.asksForTimingNow() && requestSent()) policy.timingAsked();
//   // at each report:
//   policy.timingReported();
#pragma once

#include "platform/capture/PulseClient.h"

#include <chrono>
#include <cstdint>

namespace platform::capture {

class RecordBlockPolicy {
public:
    // What every record stream delivers: 32-bit float samples, 16000 Hz, mono.
    static constexpr std::uint32_t sampleRate = 16000;
    static constexpr std::uint8_t channels = 1;
    // About 85 ms of 16 kHz float samples per block, or 20 ms where asked for.
    static constexpr std::chrono::microseconds usualBlock{85'000};
    static constexpr std::chrono::microseconds briefBlock{20'000};
    // A sink that renders in the blocks asked for holds up to about two of
    // them; one holding more than this many renders a block from before.
    static constexpr std::int64_t renderedAheadBlocks = 3;

    explicit RecordBlockPolicy(PulseClient::Blocks blocks = PulseClient::Blocks::usual) : blocks_(blocks) {}

    PulseClient::Blocks blocks() const { return blocks_; }
    // The length of the blocks the stream asks its source for.
    std::chrono::microseconds blockLength() const;

    // Whether a sink that holds `ahead` of rendered sound, while its streams
    // ask for blocks of `asked`, renders a block from before they asked.
    static bool rendersFromBefore(std::chrono::microseconds ahead, std::chrono::microseconds asked);

    // Timing reports. The stream asks for one at every block, more than the
    // server sends by itself: a young stream's first moment is known closely
    // early on, and a playback stream's reports pair with its output
    // monitor's of the same block whenever it starts (see the others' side's
    // StreamPlacement). Never more than one request waits for its report.

    // A block arrived: whether to ask for a timing report now.
    bool asksForTimingNow() const { return !timingAwaited_; }
    // The request went to the server; its report is awaited.
    void timingAsked() { timingAwaited_ = true; }
    // A timing report arrived (asked for or sent by the server by itself).
    void timingReported() { timingAwaited_ = false; }
    // The stream goes on afresh from another source: no report is awaited.
    void restart() { timingAwaited_ = false; }

private:
    PulseClient::Blocks blocks_;
    bool timingAwaited_ = false;
};

}  // namespace platform::capture
