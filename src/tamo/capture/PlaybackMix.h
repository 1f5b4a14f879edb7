// The others' side as one stream made of several: what each other
// application plays arrives as a stream of its own, and each stream's
// samples land at their place on one timeline and are summed there. The
// timeline is the output's monitor stream, which runs all through the call,
// so the result holds silence where nothing plays and is as long as the
// call; a stream is placed by the server's timing of it (its first-sample
// moment, mapped onto the timeline by the timeline's latest timing
// reports, so that the timeline's device clock counts), not by when its
// samples arrive. A stream on another output whose monitor is recorded
// alongside is placed by where its first sample lies in that monitor,
// through the output's tie to the timeline, made with its first stream:
// each output's streams keep one distance to the timeline however the
// server's reports of the two devices wander. Samples are told a little
// while after the timeline reaches them, so that streams' blocks and timing
// reports that come later than the timeline's still land.
// A stream that starts during the capture has often played its first block
// before its own recording could begin: that head is taken from the
// monitor of the output it plays on (the timeline, or another output's
// monitor), which holds it, unless this process's own sounds may be there.
// So is the stretch a stream moved to another output leaves between its
// recordings: the server ends the old one with what it still held back and
// the new one begins only once asked for; both outputs' monitors hold it.
// The streams are summed output by output, so that such a fill takes the
// place of its own output's share only and what the other outputs play
// stays. Where the timeline holds no sample of its own (before its first
// one, between two devices when it moved), a fill takes the output's own
// monitor, recorded alongside, or leaves the streams' samples as they are.
// A fill reads the monitor where it lines up with what that output's
// streams recorded themselves just past the head, so that a stream placed
// a little off its monitor does not jump in phase at the fill's edges.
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

#include "tamo/capture/MonitorPosition.h"
#include "tamo/capture/TimelineClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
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
    // An output device, by the server's index.
    using SinkId = std::uint32_t;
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

    // Where a stream plays and how its recording began.
    struct StreamOrigin {
        // The output it plays on; none: the timeline's.
        std::optional<SinkId> sink;
        // When it appeared, for one that began to play during the capture:
        // from then to where its own recording starts, the others' side is
        // that output's monitor.
        std::optional<Clock::time_point> appearedAt;
        // The recording of the same playback on the output it moved from:
        // from where that one's samples end to where this one's start, the
        // others' side is both outputs' monitors.
        std::optional<StreamId> follows;
    };
    // A new stream; it is placed once its first sample is about to be told.
    StreamId addStream(StreamOrigin origin);
    // One on the timeline's output.
    StreamId addStream(std::optional<Clock::time_point> appearedAt = std::nullopt);
    void streamFirstSampleAt(StreamId stream, Clock::time_point at);
    // Where a stream's first sample lies in the monitor of its output,
    // recorded alongside: the stream is placed through that output's tie to
    // the timeline, so that every stream of the output keeps the same
    // distance to the timeline however the server's reports wander.
    void streamFirstSampleOnMonitor(StreamId stream, MonitorPosition onMonitor);
    // How far an output's clock and the timeline's may seem to part after
    // the output was tied before the tie follows them: the server's reports
    // of two devices wander apart by up to 20 ms for tens of seconds, while
    // two devices part by a few samples a second at most (40 ms).
    static constexpr std::int64_t tieSlack = 640;
    void streamSamples(StreamId stream, std::vector<float> samples);
    // The stream is over: what it gave is still mixed, then it goes.
    void streamEnded(StreamId stream);
    std::size_t streamCount() const noexcept { return streams_.size(); }
    // Until when this process's own sounds may play: no stream's head is
    // taken from a monitor before then.
    void ownSoundsUntil(Clock::time_point at);
    // Every event the server sent of a stream that began or moved up to
    // `at` has been read. On a busy machine such events can reach this
    // process a second or more behind the samples: until then nothing from
    // there on is told, so that a stream's head still finds its place
    // untold. So does a head whose end (its recording's first timing) is
    // not known yet. Neither waits longer than `longestWait` beyond the
    // hold-back, so that the side never falls further behind.
    void eventsReadUntil(Clock::time_point at);
    static constexpr std::int64_t longestWait = 32000;

    // The output whose monitor the timeline is (it changes when the
    // timeline moves).
    void timelineSinkIs(SinkId sink);
    // Another output's monitor, recorded alongside: its samples as they
    // arrive, its first-sample moment (the last report counts) and its
    // timing reports. Only its latest seconds are kept, for heads and moves.
    void monitorSamples(SinkId sink, const std::vector<float>& samples);
    void monitorFirstSampleAt(SinkId sink, Clock::time_point at);
    void monitorTiming(SinkId sink, std::int64_t position, Clock::time_point at);
    // That monitor ended (the output went away): its samples go.
    void monitorEnded(SinkId sink);
    // Monitor samples kept (about three seconds): longer than the hold-back
    // and a stream's first block.
    static constexpr std::int64_t monitorKept = 48000;

    // The others' side begins at `moment` (when the timeline was asked
    // for). A device that renders in long blocks hands its monitor the first
    // block only when it renders the next one, up to two seconds later;
    // what it played meanwhile reaches no recorder. What the streams
    // recorded meanwhile (on other outputs, say) is told before the
    // timeline's first sample, from where the first of their recordings
    // begins, silence between them; where none did, the side begins with
    // the timeline's first sample. A shorter wait (`slack`) is left as it
    // is.
    void beginsAt(Clock::time_point moment);
    static constexpr std::int64_t slack = 800;
    // Samples told before the timeline's first one (what the streams played
    // then, silence where none did); fixed once the first samples are told.
    std::int64_t leadIn() const noexcept { return leadIn_; }
    // The moment of the first sample told: the timeline's first, or the
    // start of the lead-in's silence before it. None until the timeline's
    // first moment is known; moves with it and with the lead-in.
    std::optional<Clock::time_point> firstToldSampleAt() const;

    // Tells every sample up to the timeline's end and lets the streams go
    // (the capture stops, or the timeline ended). A stream still recording
    // whose last block has not come when the timeline's did (their blocks
    // reach this process apart) ends the side where its samples end, at
    // most `lastBlock` before the timeline's end: else the side would end
    // in silence where that stream played. Called again with no timeline
    // sample since (the timeline ended, then the capture stops), it tells
    // nothing.
    void finish();
    static constexpr std::int64_t lastBlock = 1360;
    // Samples told so far.
    std::int64_t told() const noexcept { return told_ + leadIn_; }

private:
    // Which output a stream plays on: none only where no output was ever named.
    using Output = std::optional<SinkId>;
    struct Stream {
        std::optional<Clock::time_point> firstSampleAt;
        std::optional<MonitorPosition> firstOnMonitor;
        std::optional<std::int64_t> arrivalPlace;  // while its timing is unknown
        std::optional<std::int64_t> place;         // fixed once its first sample was told
        Output output;
        // While its head is not told yet: where it begins (when it
        // appeared, or where the recording it follows ended) and the
        // output it moved from, if any.
        std::optional<Clock::time_point> appearedAt;
        std::optional<std::int64_t> headFrom;
        std::optional<Output> movedFrom;
        std::vector<float> pending;                // samples not told yet, from `head` on
        std::size_t head = 0;
        std::int64_t headIndex = 0;                // the stream's own index of pending[head]
        bool ended = false;
        // How far each output's monitor is read off the head's tie so that
        // it lines up with what that output's streams recorded themselves.
        std::map<Output, std::int64_t> headShift;
    };

    // A monitor of another output: its latest samples, from its own
    // sample `firstIndex` on, and its clock.
    struct Monitor {
        TimelineClock clock;
        std::deque<float> samples;
        std::int64_t firstIndex = 0;
    };
    // Where a stream's recording ended, for the one that follows it.
    struct Ending {
        std::int64_t end;
        Output output;
    };
    // From timeline position `from` on, the timeline is this output's monitor.
    struct TimelineSpan {
        std::int64_t from;
        Output output;
    };
    // Timeline positions that hold no sample of the timeline's device.
    struct TimelineGap {
        std::int64_t from;
        std::int64_t to;
    };
    // What is being told, output by output, from `told_` on.
    struct Shares {
        std::size_t count;
        std::map<Output, std::vector<float>> byOutput;
    };
    // Where a fill ties a monitor's clock to the timeline: the moment `at`
    // lies at timeline position `position`.
    struct Tie {
        Clock::time_point at;
        std::int64_t position;
    };

    Output timelineOutputAt(std::int64_t position) const;
    bool timelineHoldsSampleAt(std::int64_t position) const;
    // What `output` played at timeline `position`, by its monitor: its
    // monitor recorded alongside once the output is tied, else the
    // timeline's samples where they are that output's own, else that
    // monitor through the clocks; none where neither holds a sample.
    std::optional<float> monitorAt(Output output, std::int64_t position, const Tie& tie) const;
    // The sample `sample` of an output's monitor recorded alongside, while it is kept.
    std::optional<float> monitorSample(SinkId sink, std::int64_t sample) const;
    // The stretch between a moved stream's two recordings, at `position`:
    // one output's share becomes its monitor. Around a move the server
    // plays a few milliseconds of the moved stream on both outputs at once
    // (it takes back less from the old one than it hands the new one): it
    // counts once, from the output whose monitor holds more of it beyond
    // that output's other streams.
    void fillMoveAt(Shares& shares, Output from, Output to, std::int64_t position, const Tie& tie,
                    const std::map<Output, std::int64_t>& shifts) const;
    static std::vector<float>& shareOf(Shares& shares, Output output);
    // What the streams on `output` recorded themselves for `position`.
    float streamsAt(Output output, std::int64_t position) const;
    // The shift (in samples) at which `output`'s monitor matches what its
    // streams recorded themselves just past a head's end: the best nearby
    // where the monitor in place matches, else the best up to largestShift.
    // A stream placed a fraction of a millisecond off its monitor would
    // otherwise jump in phase at both edges of the fill.
    std::int64_t monitorShiftAt(Output output, std::int64_t end, const Tie& tie) const;
    // Samples past a head's end compared, and the largest shift looked at.
    static constexpr std::int64_t alignedLength = 480;
    static constexpr std::int64_t largestShift = 256;
    // The difference, as a share of the streams' energy, up to which the
    // monitor in place matches them: a note a twelfth of its period off.
    static constexpr double nearMatch = 0.25;
    void forgetOldEndings();
    void beginLeadIn();
    // The timeline position of the first sample recorded by any stream.
    std::optional<std::int64_t> earliestStreamPlace() const;
    void tellUpTo(std::int64_t end);
    // Where telling stops while the timeline runs (see eventsReadUntil).
    std::int64_t settledEnd() const;
    // Where a stream's head begins while its end is not known yet; none
    // for one without a head or whose end is known.
    std::optional<std::int64_t> unfinishedHeadFrom(const Stream& stream) const;
    std::optional<std::int64_t> headBeginOf(const Stream& stream) const;
    // Where finish() ends the side.
    std::int64_t recordedEnd() const;
    static bool isDone(const Stream& stream);
    std::optional<std::int64_t> placeOf(const Stream& stream) const;
    // The timeline position of a monitor's sample: through the output's tie
    // once it has one, else through the two clocks.
    std::optional<std::int64_t> onTimeline(const MonitorPosition& sample) const;
    // The clock of an output's monitor recorded alongside, while both it and
    // the timeline's know their first sample; else none.
    const TimelineClock* mappedMonitorClock(SinkId sink) const;
    void tieOutputOf(const Stream& stream, std::int64_t place);
    // The monitor sample of a tied output at timeline `position`; none
    // while the output has no tie.
    std::optional<std::int64_t> tiedMonitorSample(SinkId sink, std::int64_t position) const;
    bool isTied(Output output) const;
    void mixInto(Stream& stream, std::vector<float>& out);
    void headInto(Stream& stream, Shares& shares);
    std::int64_t positionOf(Clock::time_point moment) const;
    Clock::time_point arrivalOf(std::int64_t position) const;
    // The moment `samples` samples (at sampleRate) before `moment`.
    static Clock::time_point samplesBefore(Clock::time_point moment, std::int64_t samples);
    void appendTimeline(const std::vector<float>& samples, Clock::time_point arrivedAt);
    void placeMovedTimeline(Clock::time_point firstSampleAt);
    void timelineOutputFrom(std::int64_t position, Output output);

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
    std::optional<Clock::time_point> eventsRead_;
    std::optional<Clock::time_point> beginsAt_;
    std::int64_t leadIn_ = 0;
    std::vector<float> timeline_;  // timeline samples from `told_` on
    std::vector<TimelineSpan> timelineSpans_;
    std::vector<TimelineGap> timelineGaps_;
    // The output a moved timeline records, until its place is known.
    std::optional<Output> movedOutput_;
    std::int64_t timelineEnd_ = 0;
    Clock::time_point timelineEndArrivedAt_{};
    std::int64_t told_ = 0;  // the timeline position told next (below 0 within the lead-in)
    // The timeline's end when finish() last ran: the side ended there.
    std::optional<std::int64_t> finishedAt_;
    std::map<StreamId, Stream> streams_;
    StreamId nextStream_ = 0;
    Output timelineSink_;
    std::map<SinkId, Monitor> monitors_;
    std::map<StreamId, Ending> endings_;
    // Per output with a monitor alongside: its sample `monitor` lies at
    // timeline position `timeline`, fixed with the first of its streams
    // placed by it (until the monitor or the timeline's device changes).
    struct OutputTie {
        std::int64_t monitor;
        std::int64_t timeline;
    };
    std::map<SinkId, OutputTie> outputTies_;
};

}  // namespace tamo
