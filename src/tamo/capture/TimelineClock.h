// Which sample of a recorded stream was taken at a given moment. The
// stream's samples come at its device's clock, which runs a little fast or
// slow against the wall (a card 50 ppm off is 180 ms an hour), so a moment
// late in a long recording is mapped by the stream's latest timing reports:
// through the latest report the others agree with, at the rate the stream
// kept from its first sample to that report. Early on, and without reports,
// at the nominal rate from the first sample.
//
//   tamo::TimelineClock clock;
//   clock.setFirstSampleAt(t0);           // the stream's first-sample moment
//   clock.report(position, takenAt);      // each timing report
//   auto sample = clock.positionOf(moment);
#pragma once

#include "platform/capture/FirstSampleMoments.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tamo {

class TimelineClock {
public:
    using Clock = std::chrono::system_clock;
    static constexpr double nominalRate = 16000;
    // The latest reports weighed for the anchor.
    static constexpr std::size_t weighed = 8;
    // How close two reports must be to agree: as for the first-sample moment.
    static constexpr std::chrono::microseconds agreement = platform::capture::FirstSampleMoments::agreement;
    // A device further off than this is not believed: its reports are.
    static constexpr double largestDrift = 0.005;

    // The moment of the stream's first sample (sample 0, or the position
    // the stream began at after restartAt()); the last call counts.
    void setFirstSampleAt(Clock::time_point at);
    bool knowsFirstSample() const noexcept { return first_.has_value(); }
    std::optional<Clock::time_point> firstSampleAt() const noexcept { return first_; }
    // From `position` on the samples are another stream's (of another
    // device), whose first sample was taken at `at`: the earlier stream's
    // reports no longer count.
    void restartAt(std::int64_t position, Clock::time_point at);
    // One timing report: sample `position` was taken at `at`.
    void report(std::int64_t position, Clock::time_point at);

    // The sample taken at `moment` (rounded); needs the first sample's moment.
    std::int64_t positionOf(Clock::time_point moment) const;

private:
    struct Report {
        std::int64_t position;
        Clock::time_point at;
    };
    // Chosen again when a report or the first sample's moment arrives, not at
    // every position asked for.
    void chooseAnchor();
    static double secondsBetween(Clock::time_point from, Clock::time_point to);

    std::int64_t origin_ = 0;  // the position of the current stream's first sample
    std::optional<Clock::time_point> first_;
    std::deque<Report> latest_;
    std::optional<Report> anchor_;
};

}  // namespace tamo
