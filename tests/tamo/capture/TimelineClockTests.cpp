// A stream's clock from its timing reports: the sample taken at a moment,
// and the moment a sample was taken, while the server's reports run late
// by up to 15 ms for seconds on end (it falls behind under load), come
// once early amid a retiming, and the device drifts off the wall.
#include "tamo/capture/TimelineClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>

namespace {

using tamo::TimelineClock;

const auto clockStart = TimelineClock::Clock::time_point(std::chrono::seconds(1'800'000'000));

TimelineClock::Clock::time_point clockMoment(double seconds) {
    return clockStart + std::chrono::duration_cast<TimelineClock::Clock::duration>(std::chrono::duration<double>(seconds));
}

// How many samples at `rate` lie between two scripted moments (every
// moment here is made up by the test; none is read from a clock).
double samplesBetween(TimelineClock::Clock::time_point from, TimelineClock::Clock::time_point to, double rate) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return static_cast<double>(micros) * rate / 1e6;
}

// How late (ms) a report taken `seconds` into the stream places its sample.
using Lateness = std::function<double(double seconds)>;

// Late by 4 to 15 ms, changing from report to report, from `from` to `to`.
double lateForSeconds(double seconds, double from, double to) {
    if (seconds < from || seconds >= to) return 0;
    return 4 + std::fmod(seconds * 7919.0, 11.0);
}

struct ClockCase {
    const char* name;
    double drift;  // of the device against the wall
    Lateness late;
};

void PrintTo(const ClockCase& clockCase, std::ostream* out) { *out << clockCase.name; }

class TimelineClockOfLateReports : public ::testing::TestWithParam<ClockCase> {};

// Reports every 20 ms for the first 4 s (the capture asks at every block),
// then every 1.5 s (the server's own pace), for a minute; after each, the
// samples taken around the latest report are mapped both ways.
TEST_P(TimelineClockOfLateReports, MapsEveryMomentToItsSampleWithinAQuarterOfAMillisecond) {
    const double rate = TimelineClock::nominalRate * (1 + GetParam().drift);
    TimelineClock clock;
    clock.setFirstSampleAt(clockStart);
    double worst = 0;
    double worstAt = 0;
    for (double seconds = 0.02; seconds < 60; seconds += seconds < 4 ? 0.02 : 1.5) {
        const auto position = static_cast<std::int64_t>(std::llround(seconds * rate));
        const double takenAt = static_cast<double>(position) / rate;
        clock.report(position, clockMoment(takenAt + GetParam().late(takenAt) / 1000));
        for (const double ahead : {-1.0, 0.0, 0.7}) {
            const double moment = takenAt + ahead;
            if (moment < 0) continue;
            const double error = static_cast<double>(clock.positionOf(clockMoment(moment))) - moment * rate;
            if (std::abs(error) > std::abs(worst)) {
                worst = error;
                worstAt = seconds;
            }
            const auto back = clock.momentOf(static_cast<std::int64_t>(std::llround(moment * rate)));
            EXPECT_LE(std::abs(samplesBetween(clockMoment(moment), back, rate)), 4.0)
                << "the moment of the sample taken " << moment << " s in";
        }
    }
    // Four samples: within the first second the nominal rate counts, off by
    // 0.3 samples a second at 100 ppm.
    EXPECT_LE(std::abs(worst), 4.0) << "samples off at worst, after the report " << worstAt << " s in";
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TimelineClockOfLateReports,
    ::testing::Values(
        ClockCase{"exact", 0, [](double) { return 0.0; }},
        // Late through the sparse reports: the latest eight are all late.
        ClockCase{"lateForElevenSeconds", 0, [](double s) { return lateForSeconds(s, 5, 16); }},
        ClockCase{"lateFromTheSecondSecondOnAndForTwentySeconds", 0,
                  [](double s) { return lateForSeconds(s, 1, 2.5) + lateForSeconds(s, 20, 40); }},
        ClockCase{"onceEarlyAmidLateOnes", 0,
                  [](double s) { return std::abs(s - 10.52) < 0.01 ? -19.0 : lateForSeconds(s, 5, 16); }},
        ClockCase{"fastDeviceLateForElevenSeconds", 100e-6, [](double s) { return lateForSeconds(s, 5, 16); }},
        ClockCase{"slowDeviceLateForElevenSeconds", -100e-6, [](double s) { return lateForSeconds(s, 5, 16); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
