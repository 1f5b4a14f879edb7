/*
 * Monitor reports go through keep into that monitor's clock and its short, time-ordered list of
 * recent reports. Each stream report waits in its Stream until streamTiming finds a monitor report
 * close to it in time, and the two become a Pair. Every call that has a monitor and at least one
 * pair works out the stream's start afresh from all its pairs and returns the median. A monitor
 * takes part only once its clock knows its first sample, and its reports may come before that.
 */
#include "tamo/capture/StreamPlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamo {

void StreamPlacement::timelineIs(SinkId sink) {
    // Naming the same output again keeps its clock and reports. A different one clears both, so
    // timelineIs has to come before the new output's first-sample time and reports.
    if (timelineSink_ && *timelineSink_ == sink) return;
    timelineSink_ = sink;
    timeline_ = Monitor();
}

void StreamPlacement::timelineFirstSampleAt(Clock::time_point at) { timeline_.clock.setFirstSampleAt(at); }

void StreamPlacement::timelineTiming(std::int64_t position, Clock::time_point at) { keep(timeline_, position, at); }

void StreamPlacement::monitorFirstSampleAt(SinkId sink, Clock::time_point at) {
    monitors_[sink].clock.setFirstSampleAt(at);
}

void StreamPlacement::monitorTiming(SinkId sink, std::int64_t position, Clock::time_point at) {
    keep(monitors_[sink], position, at);
}

void StreamPlacement::monitorEnded(SinkId sink) { monitors_.erase(sink); }

void StreamPlacement::keep(Monitor& monitor, std::int64_t position, Clock::time_point at) {
    monitor.clock.report(position, at);
    auto& recent = monitor.recent;
    // Reports may arrive out of order; each is inserted by time, after any with an equal time,
    // because sameBlockAs searches the list by halving.
    const auto later = std::upper_bound(recent.begin(), recent.end(), at,
                                        [](Clock::time_point value, const Report& report) { return value < report.at; });
    recent.insert(later, Report{position, at});
    // Drops the earliest by time, not the first to arrive, so a report older than all those kept
    // is itself dropped when the list is full.
    if (recent.size() > monitorReportsKept) recent.pop_front();
}

// The output's own monitor where one runs alongside; else the timeline,
// when it records that output.
StreamPlacement::Monitor* StreamPlacement::monitorOf(SinkId sink) {
    // A monitor that has reported but whose first sample is still unknown is passed over, and the
    // timeline gets its chance.
    if (auto found = monitors_.find(sink); found != monitors_.end() && found->second.clock.knowsFirstSample())
        return &found->second;
    if (timelineSink_ && *timelineSink_ == sink && timeline_.clock.knowsFirstSample()) return &timeline_;
    return nullptr;
}

std::optional<StreamPlacement::Report> StreamPlacement::sameBlockAs(const Monitor& monitor, Clock::time_point at) {
    const auto& recent = monitor.recent;
    // In an ordered list the nearest report is either the first at or after the moment, or the one
    // just before it. For 10.0096 s between reports at 10.0000 and 10.0100, the later wins at 0.4
    // ms; a gap of exactly sameBlock still counts.
    const auto after = std::lower_bound(recent.begin(), recent.end(), at,
                                        [](const Report& report, Clock::time_point value) { return report.at < value; });
    std::optional<Report> nearest;
    const auto consider = [&](const Report& report) {
        if (!nearest || std::abs((report.at - at).count()) < std::abs((nearest->at - at).count())) nearest = report;
    };
    if (after != recent.end()) consider(*after);
    if (after != recent.begin()) consider(*std::prev(after));
    if (!nearest || std::abs((nearest->at - at).count()) > Clock::duration(sameBlock).count()) return std::nullopt;
    return nearest;
}

std::optional<StreamPlacement::Clock::time_point> StreamPlacement::streamTiming(StreamId id, SinkId sink,
                                                                              std::int64_t position,
                                                                              Clock::time_point at) {
    Stream& stream = streams_[id];
    // Past its first reports, nothing changes what was told.
    if (stream.reports >= weighed && stream.waiting.empty()) return std::nullopt;
    // Only the first reports are taken in, but later calls still get past the check above while
    // some of them wait for a partner.
    if (stream.reports < weighed) {
        ++stream.reports;
        stream.waiting.push_back(Report{position, at});
    }
    Monitor* monitor = monitorOf(sink);
    // A report waits for the monitor's of its block, which may come just after it.
    if (monitor)
        std::erase_if(stream.waiting, [&](const Report& report) {
            const auto partner = sameBlockAs(*monitor, report.at);
            if (!partner) return false;
            // The stream's time from its first sample to this report. With a position worth 1 s, a
            // stream report at 10.0004 s and a partner at 10.0000 s, the pair holds -0.9996 s.
            const auto length = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(report.position) / TimelineClock::nominalRate));
            stream.pairs.push_back(Pair{report.at - partner->at - length, partner->position});
            return true;
        });
    // The oldest go first: with 20 waiting, 4 are dropped.
    if (stream.waiting.size() > waitingKept)
        stream.waiting.erase(stream.waiting.begin(),
                             stream.waiting.begin() + static_cast<std::ptrdiff_t>(stream.waiting.size() - waitingKept));
    if (!monitor || stream.pairs.empty()) return std::nullopt;
    std::vector<Clock::time_point> firsts;
    std::vector<std::int64_t> positions;
    firsts.reserve(stream.pairs.size());
    positions.reserve(stream.pairs.size());
    for (const auto& pair : stream.pairs) {
        // The clock is asked again on every call, so old pairs follow its present estimate. If it
        // places the partner's sample at 9.9900 s rather than the reported 10.0000 s, an offset of
        // -0.9996 s gives 8.9904 s.
        firsts.push_back(monitor->clock.momentOf(pair.monitorPosition) + pair.firstAfterMonitorReport);
        positions.push_back(pair.monitorPosition + std::llround(std::chrono::duration<double>(pair.firstAfterMonitorReport).count() *
                                                               TimelineClock::nominalRate));
    }
    // The pairs are known not to be empty here. An even number gives the upper of the two middle
    // values: of four, the third smallest. Moments and positions are ordered separately, so the
    // two medians may come from different pairs.
    const auto middle = firsts.begin() + static_cast<std::ptrdiff_t>(firsts.size() / 2);
    std::nth_element(firsts.begin(), middle, firsts.end());
    const auto middlePosition = positions.begin() + static_cast<std::ptrdiff_t>(positions.size() / 2);
    std::nth_element(positions.begin(), middlePosition, positions.end());
    // Positions on the timeline are not kept, so a stream placed only by the timeline has no
    // answer in firstOnMonitor.
    if (monitor != &timeline_) stream.onMonitor = MonitorPosition{sink, *middlePosition};
    return *middle;
}

std::optional<MonitorPosition> StreamPlacement::firstOnMonitor(StreamId stream) const {
    // Looked up with find, so that asking about an unknown stream does not create it.
    const auto found = streams_.find(stream);
    if (found == streams_.end()) return std::nullopt;
    return found->second.onMonitor;
}

// Drops its pairs and its report count, so the same id used again is weighed from the beginning.
void StreamPlacement::streamEnded(StreamId stream) { streams_.erase(stream); }

}  // namespace tamo
