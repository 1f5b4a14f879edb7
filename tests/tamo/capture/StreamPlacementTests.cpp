// A playback stream's first sample placed by its output's monitor: the
// server's reports of one output run late alike for all its streams, by
// several milliseconds for seconds on end, so a stream that starts then is
// placed late by its own reports, but a report of it and the monitor's of
// the same block carry the same error, which the monitor's clock shows.
#include "tamo/capture/StreamPlacement.h"

#include "platform/capture/FirstSampleMoments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>

namespace {

using tamo::StreamPlacement;
using Moment = StreamPlacement::Clock::time_point;

const auto placementStart = Moment(std::chrono::seconds(1'800'000'000));
constexpr double placementRate = 16000;
constexpr std::int64_t blockOf20Ms = 320;

Moment placementMoment(double seconds) {
    return placementStart + std::chrono::duration_cast<Moment::duration>(std::chrono::duration<double>(seconds));
}

// How late (ms) the output's reports of a block taken `seconds` in place
// its samples: on time for the first two seconds, then late by 6 to 9 ms,
// changing from block to block, for the rest (while the stream is young).
double outputLateness(double seconds) { return seconds < 2 ? 0.0 : 6 + std::fmod(seconds * 7919.0, 3.0); }

struct PlacementCase {
    const char* name;
    bool onTheTimelinesOutput;
    bool streamReportsFirst;  // which of the two reports of a block comes first
};

void PrintTo(const PlacementCase& placementCase, std::ostream* out) { *out << placementCase.name; }

class StreamPlacementAmidLateReports : public ::testing::TestWithParam<PlacementCase> {};

// The monitor records from the start; a stream begins 3.013 s in, while
// every report of that output is late, and is reported on at each block,
// as its monitor is.
TEST_P(StreamPlacementAmidLateReports, PlacesTheStreamWhereItsMonitorHasItsFirstSample) {
    constexpr StreamPlacement::SinkId output = 4;
    constexpr StreamPlacement::StreamId stream = 7;
    const double streamStart = 3.013;
    StreamPlacement placement;
    if (GetParam().onTheTimelinesOutput) {
        placement.timelineIs(output);
        placement.timelineFirstSampleAt(placementStart);
    } else {
        placement.timelineIs(output + 1);
        placement.timelineFirstSampleAt(placementStart);
        placement.monitorFirstSampleAt(output, placementStart);
    }
    const auto monitorReport = [&](std::int64_t position, Moment at) {
        if (GetParam().onTheTimelinesOutput) placement.timelineTiming(position, at);
        else placement.monitorTiming(output, position, at);
    };
    platform::capture::FirstSampleMoments ownReports;
    std::optional<Moment> placed;
    for (std::int64_t end = blockOf20Ms; end <= 6 * 16000; end += blockOf20Ms) {
        const double takenAt = static_cast<double>(end) / placementRate;
        const double late = outputLateness(takenAt) / 1000;
        const bool streamPlays = takenAt > streamStart;
        const auto streamPosition = static_cast<std::int64_t>(std::llround((takenAt - streamStart) * placementRate));
        const auto streamReport = [&] {
            placed = placement.streamTiming(stream, output, streamPosition, placementMoment(takenAt + late));
            ownReports.add(streamPosition * 4, placementMoment(streamStart + late));
        };
        if (streamPlays && GetParam().streamReportsFirst) streamReport();
        monitorReport(end, placementMoment(takenAt + late));
        if (streamPlays && !GetParam().streamReportsFirst) streamReport();
    }
    ASSERT_TRUE(placed) << "a report of the stream and one of its monitor paired";
    const double error = std::chrono::duration<double>(*placed - placementMoment(streamStart)).count() * 1000;
    EXPECT_NEAR(error, 0.0, 0.1) << "ms off; by its own reports alone "
                                 << std::chrono::duration<double>(*ownReports.best() - placementMoment(streamStart)).count() * 1000
                                 << " ms";
    // On an output with a monitor of its own, where in that monitor the
    // first sample lies, whatever its clock makes of the late reports.
    const auto onMonitor = placement.firstOnMonitor(stream);
    if (GetParam().onTheTimelinesOutput) {
        EXPECT_FALSE(onMonitor) << "the timeline's own output is placed by its clock";
    } else {
        ASSERT_TRUE(onMonitor);
        EXPECT_EQ(onMonitor->sink, output);
        EXPECT_NEAR(static_cast<double>(onMonitor->position), streamStart * placementRate, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StreamPlacementAmidLateReports,
                         ::testing::Values(PlacementCase{"onTheTimelinesOutput", true, true},
                                           PlacementCase{"onTheTimelinesOutputReportedAfterIt", true, false},
                                           PlacementCase{"onAnotherOutput", false, true},
                                           PlacementCase{"onAnotherOutputReportedAfterIt", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a monitor of its output (one that could not be recorded, or the
// timeline moved away from it) nothing pairs: the stream's own reports stay.
TEST(StreamPlacementWithoutItsMonitor, GivesNothing) {
    StreamPlacement placement;
    placement.timelineIs(1);
    placement.timelineFirstSampleAt(placementStart);
    placement.monitorFirstSampleAt(2, placementStart);
    for (std::int64_t end = blockOf20Ms; end <= 16000; end += blockOf20Ms) {
        const auto at = placementMoment(static_cast<double>(end) / placementRate);
        placement.timelineTiming(end, at);
        placement.monitorTiming(2, end, at);
        EXPECT_FALSE(placement.streamTiming(9, 3, end, at)) << "a stream on an output without a monitor";
    }
    placement.timelineIs(3);
    EXPECT_FALSE(placement.streamTiming(9, 1, 16000, placementMoment(1))) << "the timeline left that output";
}

}  // namespace
