// How a record stream asks the server for its samples: in blocks of what
// length, and when it asks for a timing report.
//
// Why the blocks are as long as they are: a sink renders in the shortest
// blocks that its monitor's streams ask for, and it holds up to about two of
// them ahead. A stream the server moves onto a sink (its own output went
// away) loses what the sink rendered ahead and cannot take back, and a
// recording whose output goes away loses what it gathered but had not sent
// yet: up to a block each. So the recordings of outputs and of single
// programs ask for brief blocks (40 ms: under the 50 ms a listener hears as
// a gap), and the rest for the usual ones (85 ms). Where brief blocks save
// nothing, an output's recordings relax to 250 ms (see OutputPace).
//
// What they cost: the server hands each recording what its device rendered
// at every render, whatever the block length asked for (a call's output
// renders over a hundred times a second), so a recording of such a device
// costs the same in any blocks. Where these recordings ask for the shortest
// blocks of a sink (an idle output, programs at the server's usual latency),
// the sink renders that often only for them and asks each program on it
// for more as often; halving the brief blocks doubles that. Each timing
// report asked for adds a round trip through the server's device thread:
// asked at every block of every recording, reports cost the server more
// than the recordings themselves. So a stream asks at every block only
// while that tells something: while it is young (its first-sample moment is
// weighed from its earliest reports), and while a young stream of the same
// source wants reports of the same block to set its own against (see the
// others' side's StreamPlacement). Otherwise once a second: enough to
// follow the device's clock over a long call (a card 50 ppm off moves
// 0.05 ms a second), and each report asked more often costs the server's
// main thread a wake and a device thread another (at ten a second, a fifth
// of a core's percent for a call's eight recordings).
//
//   RecordBlockPolicy policy(PulseClient::Blocks::brief);
//   attributes.fragsize = bytesOf(policy.blockLength());
//   // at each block:
//   if (policy.young()) pairingWanted[source] = now + RecordBlockPolicy::pairingHeld;
//   if (policy.asksForTimingNow(now, pairingWanted[source]) && requestSent()) policy.timingAsked(now);
//   // at each report:
//   policy.timingReported();
#pragma once

#include "platform/capture/PulseClient.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::capture {

class RecordBlockPolicy {
public:
    // What every record stream delivers: 32-bit float samples, 16000 Hz, mono.
    static constexpr std::uint32_t sampleRate = 16000;
    static constexpr std::uint8_t channels = 1;
    // About 85 ms of 16 kHz float samples per block, or 40 ms or 250 ms where
    // asked for.
    static constexpr std::chrono::microseconds usualBlock{85'000};
    static constexpr std::chrono::microseconds briefBlock{40'000};
    static constexpr std::chrono::microseconds relaxedBlock{250'000};
    // A sink that renders in the blocks asked for holds up to about two of
    // them; one holding more than this many renders a block from before.
    static constexpr std::int64_t renderedAheadBlocks = 3;

    explicit RecordBlockPolicy(PulseClient::Blocks blocks = PulseClient::Blocks::usual) : blocks_(blocks) {}

    PulseClient::Blocks blocks() const { return blocks_; }
    // The stream asks its source for blocks of another length from now on.
    void setBlocks(PulseClient::Blocks blocks) { blocks_ = blocks; }
    // The length of the blocks the stream asks its source for.
    std::chrono::microseconds blockLength() const;

    // Whether a sink that holds `ahead` of rendered sound, while its streams
    // ask for blocks of `asked`, renders a block from before they asked.
    static bool rendersFromBefore(std::chrono::microseconds ahead, std::chrono::microseconds asked);

    // Timing reports: the steady clock they are paced by.
    using Clock = std::chrono::steady_clock;
    // Reports asked at every block from a stream's start (0.64 s of brief
    // blocks, 1.4 s of usual ones): its earliest reports place its first
    // sample closest. Sixteen, with the sparse ones after them, place it
    // within a few hundredths of a millisecond of what four times as many
    // do, and every block read at once costs this process and the server.
    static constexpr std::size_t youngReports = 16;
    // How often an older stream asks when nothing wants more.
    static constexpr std::chrono::milliseconds sparse{1000};
    // How long a young stream's last ask keeps the other streams of its
    // source asking at every block: over two usual blocks, so none of
    // theirs goes unasked between two of its own.
    static constexpr std::chrono::milliseconds pairingHeld{200};

    // A block arrived at `now`: whether to ask for a timing report now.
    // `pairingWantedUntil`: until when a young stream of the same source
    // wants reports of the same blocks. Never more than one request waits
    // for its report.
    bool asksForTimingNow(Clock::time_point now, std::optional<Clock::time_point> pairingWantedUntil) const;
    // Whether the stream still asks at every block for its own sake.
    bool young() const { return asked_ < youngReports; }
    // The request went to the server at `now`; its report is awaited.
    void timingAsked(Clock::time_point now);
    // A timing report arrived (asked for or sent by the server by itself).
    void timingReported() { timingAwaited_ = false; }
    // The stream goes on afresh from another source: young again, and no
    // report is awaited.
    void restart();

private:
    PulseClient::Blocks blocks_;
    bool timingAwaited_ = false;
    std::size_t asked_ = 0;
    std::optional<Clock::time_point> lastAsked_;
};

}  // namespace platform::capture
