// The others' side as one stream made of several: what each other
// application plays arrives as a stream of its own, and each stream's
// samples land at their place on one timeline and are summed there. The
// timeline is the output's monitor stream, which runs all through the call,
// so the result holds silence where nothing plays and is as long as the
// call; a stream is placed by the server's timing of it (its first-sample
// moment, mapped onto the timeline by the timeline's latest timing
// reports, so that the timeline's device clock counts), not by when its
// samples arrive. Samples
// are told a little while after the timeline reaches them, so that streams'
// blocks and timing reports that come later than the timeline's still land.
// A stream that starts during the capture has often played its first block
// before its own recording could begin: that head is taken from the
// timeline, which holds it, unless this process's own sounds may be there.
//
//   tamo::PlaybackMix mix([&](std::vector<float> samples, auto at) { file->append(std::move(samples), at); });
//   mix.timelineFirstSampleAt(t0);           // the monitor's timing
//   mix.timelineTiming(position, takenAt);   // each of its timing reports
//   auto player = mix.addStream();
//   mix.streamFirstSampleAt(player, t1);     // the player's timing
//   mix.streamSamples(player, samples);
//   mix.timelineSamples(monitorSamples, now);  // tells what is settled
//   mix.finish();                            // tells the rest
//
// Not thread-safe: one thread at a time (the sound server's callbacks).
#pragma once

#include "tamo/capture/TimelineClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamo {

class PlaybackMix {
public:
    using Clock = std::chrono::system_clock;
    // Mixed samples in timeline order, and when the last of them reached
    // the timeline.
    using Emit = std::function<void(std::vector<float> samples, Clock::time_point lastArrivedAt)>;
    using StreamId = std::uint64_t;
    static constexpr double sampleRate = 16000;
    // Timeline samples (half a second) that wait for the streams before
    // they are mixed: longer than a stream's block and its first timings.
    static constexpr std::int64_t holdBack = 8000;

    explicit PlaybackMix(Emit emit);

    // The timeline's samples as they arrive (at `arrivedAt`); tells what
    // lies `holdBack` behind their end.
    void timelineSamples(std::vector<float> samples, Clock::time_point arrivedAt);
    // The moment of the timeline's first sample; the last report counts.
    void timelineFirstSampleAt(Clock::time_point at);
    // A timing report of the timeline: its sample `position` was taken at `at`.
    void timelineTiming(std::int64_t position, Clock::time_point at);
    // The timeline's device went away and another one's monitor carries it
    // on: the samples, timings and first-sample moments that follow are of
    // that new stream, counted from its own first sample. Its first sample
    // lands where the old timeline's clock places its moment (silence for
    // the time in between; the old device's samples past it, rendered but
    // never played, give way), so that the count runs on without a break
    // and the streams keep their places; until that moment is known, its
    // samples wait (at most `holdBack`, then they are placed by arrival).
    void timelineMoved();
    // From the next sample told on, the others' side is the timeline's own
    // samples, and the streams are let go (the server does not record
    // single applications).
    void useTimelineSamples();
    bool usesTimelineSamples() const noexcept { return timelineOnly_; }

    // A new stream; it is placed once its first sample is about to be told.
    // One that began to play during the capture tells when it appeared
    // (`appearedAt`): from then to where its own recording starts, the
    // others' side is the timeline's.
    StreamId addStream(std::optional<Clock::time_point> appearedAt = std::nullopt);
    void streamFirstSampleAt(StreamId stream, Clock::time_point at);
    void streamSamples(StreamId stream, std::vector<float> samples);
    // The stream is over: what it gave is still mixed, then it goes.
    void streamEnded(StreamId stream);
    std::size_t streamCount() const noexcept { return streams_.size(); }
    // Until when this process's own sounds may play: no stream's head is
    // taken from the timeline before then.
    void ownSoundsUntil(Clock::time_point at);

    // The others' side begins at `moment` (when the timeline was asked
    // for). A device that renders in long blocks hands its monitor the first
    // block only when it renders the next one, up to two seconds later;
    // what it played meanwhile reaches no recorder, and the side begins with
    // silence for that time, so that it starts with the microphone and is
    // as long as the call. A shorter wait (`slack`) is left as it is.
    void beginsAt(Clock::time_point moment);
    static constexpr std::int64_t slack = 800;
    // Samples of silence told before the timeline's first one; fixed once
    // the first samples are told.
    std::int64_t leadIn() const noexcept { return leadIn_; }
    // The moment of the first sample told: the timeline's first, or the
    // start of the lead-in's silence before it. None until the timeline's
    // first moment is known; moves with it and with the lead-in.
    std::optional<Clock::time_point> firstToldSampleAt() const;

    // Tells every sample up to the timeline's end and lets the streams go
    // (the capture stops, or the timeline ended).
    void finish();
    // Samples told so far.
    std::int64_t told() const noexcept { return told_; }

private:
    struct Stream {
        std::optional<Clock::time_point> firstSampleAt;
        std::optional<std::int64_t> arrivalPlace;  // while its timing is unknown
        std::optional<std::int64_t> place;         // fixed once its first sample was told
        std::optional<Clock::time_point> appearedAt;  // while its head is not told yet
        std::vector<float> pending;                // samples not told yet, from `head` on
        std::size_t head = 0;
        std::int64_t headIndex = 0;                // the stream's own index of pending[head]
        bool ended = false;
    };

    void tellUpTo(std::int64_t end);
    static bool isDone(const Stream& stream);
    std::optional<std::int64_t> placeOf(const Stream& stream) const;
    void mixInto(Stream& stream, std::vector<float>& out);
    void headInto(Stream& stream, std::vector<float>& out);
    std::int64_t positionOf(Clock::time_point moment) const;
    Clock::time_point arrivalOf(std::int64_t position) const;
    // The moment `samples` samples (at sampleRate) before `moment`.
    static Clock::time_point samplesBefore(Clock::time_point moment, std::int64_t samples);
    void appendTimeline(const std::vector<float>& samples, Clock::time_point arrivedAt);
    void placeMovedTimeline(Clock::time_point firstSampleAt);

    Emit emit_;
    bool timelineOnly_ = false;
    TimelineClock timelineClock_;
    // The first timeline stream's first moment: the file's, whatever device
    // carries the timeline later.
    std::optional<Clock::time_point> timelineFirst_;
    // After a move: the new stream's position on the timeline, and its
    // samples while that is not known yet.
    std::int64_t movedBase_ = 0;
    std::int64_t movedSkip_ = 0;  // its samples still to drop: their places were told
    bool moving_ = false;
    bool moved_ = false;
    std::vector<float> movedSamples_;
    Clock::time_point movedArrivedAt_{};
    std::optional<Clock::time_point> ownSoundsUntil_;
    std::optional<Clock::time_point> beginsAt_;
    std::int64_t leadIn_ = 0;
    std::vector<float> timeline_;  // timeline samples from `told_` on
    std::int64_t timelineEnd_ = 0;
    Clock::time_point timelineEndArrivedAt_{};
    std::int64_t told_ = 0;
    std::map<StreamId, Stream> streams_;
    StreamId nextStream_ = 0;
};

}  // namespace tamo
