// Where a playback stream's first sample was taken, judged against the
// monitor of the output it plays on. The server's timing reports of an
// output's streams run late by up to 15 ms, for seconds on end while the
// server falls behind, and at any one moment every stream of that output
// is late alike: a report of the stream and one of the monitor taken
// between the same two device blocks (they place their samples at the same
// moment, give or take a fraction of a millisecond) carry the same error.
// So each report of the stream is set against the monitor's report of the
// same block, that report's error against the monitor's clock (its
// earliest agreed reports) is taken off, and the middle of the moments so
// found is the stream's. Until a pair is found, the stream's own reports
// are all there is (none from here).
//
//   tamo::StreamPlacement placement;
//   placement.timelineIs(sink);                      // the others' timeline records this output
//   placement.timelineFirstSampleAt(t0);
//   placement.timelineTiming(position, takenAt);     // and monitorTiming(otherSink, ...)
//   if (auto first = placement.streamTiming(stream, sink, position, takenAt)) mix.streamFirstSampleAt(stream, *first);
//
// Not thread-safe: one thread at a time (the sound server's callbacks).
#pragma once

#include "tamo/capture/MonitorPosition.h"
#include "tamo/capture/TimelineClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace tamo {

class StreamPlacement {
public:
    using Clock = std::chrono::system_clock;
    using SinkId = std::uint32_t;
    using StreamId = std::uint64_t;
    // How close the moments two reports give their samples must be for
    // both to come from one device block.
    static constexpr std::chrono::microseconds sameBlock{1000};
    // A monitor's reports kept for pairing (a few seconds of blocks).
    static constexpr std::size_t monitorReportsKept = 256;
    // How many of a stream's first reports are paired and weighed, and how
    // long one waits for its monitor's report of the same block.
    static constexpr std::size_t weighed = 200;
    static constexpr std::size_t waitingKept = 16;

    // The output the timeline records; it changes when the timeline moves,
    // and the timeline's reports count anew from then.
    void timelineIs(SinkId sink);
    void timelineFirstSampleAt(Clock::time_point at);
    void timelineTiming(std::int64_t position, Clock::time_point at);
    // Another output's monitor: its first-sample moment, its reports, its end.
    void monitorFirstSampleAt(SinkId sink, Clock::time_point at);
    void monitorTiming(SinkId sink, std::int64_t position, Clock::time_point at);
    void monitorEnded(SinkId sink);

    // One report of a stream playing on `sink`: its sample `position` was
    // taken at `at`. Gives the stream's first-sample moment as its output's
    // monitor places it, once a report of the monitor pairs with one of it;
    // nothing once its first reports are weighed.
    std::optional<Clock::time_point> streamTiming(StreamId stream, SinkId sink, std::int64_t position,
                                                  Clock::time_point at);
    // Where the stream's first sample lies in its output's own monitor (one
    // recorded alongside the timeline), as the pairs found so far put it:
    // no clock counts here, so it holds however late the reports run.
    std::optional<MonitorPosition> firstOnMonitor(StreamId stream) const;
    void streamEnded(StreamId stream);

private:
    struct Report {
        std::int64_t position;
        Clock::time_point at;
    };
    struct Monitor {
        TimelineClock clock;
        std::deque<Report> recent;  // ordered by `at`
    };
    // A stream's report and the monitor's of the same block: how long after
    // the moment the monitor's report gives its sample the stream's first
    // one was taken by the stream's report (the same error in both), and
    // that sample, whose true moment the monitor's clock gives.
    struct Pair {
        Clock::duration firstAfterMonitorReport;
        std::int64_t monitorPosition;
    };
    struct Stream {
        std::vector<Report> waiting;
        std::vector<Pair> pairs;
        std::size_t reports = 0;
        std::optional<MonitorPosition> onMonitor;
    };

    static void keep(Monitor& monitor, std::int64_t position, Clock::time_point at);
    Monitor* monitorOf(SinkId sink);
    static std::optional<Report> sameBlockAs(const Monitor& monitor, Clock::time_point at);

    std::optional<SinkId> timelineSink_;
    Monitor timeline_;
    std::map<SinkId, Monitor> monitors_;
    std::map<StreamId, Stream> streams_;
};

}  // namespace tamo
