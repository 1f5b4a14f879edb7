// Which sample of a recorded stream was taken at a given moment. The
// stream's samples come at its device's clock, which runs a little fast or
// slow against the wall (a card 50 ppm off is 180 ms an hour), so a moment
// late in a long recording is mapped by the stream's timing reports:
// through one report, at the rate the stream kept from its first sample to
// that report. Early on, and without reports, at the nominal rate from the
// first sample.
//
// A report may place its sample late, by up to a device block and, while
// the server falls behind, by several milliseconds for seconds on end; one
// taken while the server retimes a device may place it early, once. So the
// report gone through is the earliest of the last `window` that another
// report agrees with: over that long, a report near the truth comes.
//
//   tamo::TimelineClock clock;
//   clock.setFirstSampleAt(t0);           // the stream's first-sample moment
//   clock.report(position, takenAt);      // each timing report
//   auto sample = clock.positionOf(moment);
//   auto moment = clock.momentOf(sample);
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
    // How far back reports are weighed for the report gone through, and at
    // most how many (reports come at every device block).
    static constexpr std::chrono::seconds window{30};
    static constexpr std::size_t weighed = 1536;
    // How close two reports must be to agree: as for the first-sample moment.
    static constexpr std::chrono::microseconds agreement = platform::capture::FirstSampleMoments::agreement;
    // A device further off than this is not believed: its reports are.
    static constexpr double largestDrift = 0.005;
    // How close to the earliest agreed first-sample moment a later report
    // must place it to be gone through instead.
    static constexpr std::chrono::microseconds onTheLine{200};
    // Every how many reports the anchor is chosen anew from all weighed.
    static constexpr std::size_t chosenAgainAfter = 50;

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
    // The moment sample `position` was taken; the inverse of positionOf().
    Clock::time_point momentOf(std::int64_t position) const;

private:
    struct Report {
        std::int64_t position;
        Clock::time_point at;
    };
    // Chosen again when a report or the first sample's moment arrives, not at
    // every position asked for.
    void chooseAnchor();
    // Whether positions are mapped through the anchor, at the rate from the
    // first sample to it; else at the nominal rate from the first sample.
    bool throughAnchor() const;
    double rate() const;
    double startOf(const Report& report) const;
    static double secondsBetween(Clock::time_point from, Clock::time_point to);
    static double secondsOf(std::chrono::microseconds span);

    std::int64_t origin_ = 0;  // the position of the current stream's first sample
    std::optional<Clock::time_point> first_;
    std::deque<Report> latest_;
    std::optional<Report> anchor_;
    bool agreed_ = false;  // another report agrees with the anchor
    std::optional<Report> lowest_;  // the earliest agreed report, when agreed
    std::size_t sinceChosen_ = 0;   // reports since the last choice
};

}  // namespace tamo
