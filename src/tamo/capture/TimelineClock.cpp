#include "tamo/capture/TimelineClock.h"

#include <algorithm>
#include <cmath>

namespace tamo {

void TimelineClock::setFirstSampleAt(Clock::time_point at) { first_ = at; }

void TimelineClock::report(std::int64_t position, Clock::time_point at) {
    latest_.push_back({position, at});
    if (latest_.size() > weighed) latest_.pop_front();
}

double TimelineClock::secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Of the latest reports, the one that places the first sample earliest
// while another report agrees with it: a report taken just after the
// device handed on a block overstates the moment by up to that block, and
// one taken while the server retimes the device may understate it once.
// Over a few reports the device's drift is far below the agreement.
std::optional<TimelineClock::Report> TimelineClock::anchor() const {
    std::optional<Report> best;
    double bestStart = 0;
    for (const auto& candidate : latest_) {
        const double start = secondsBetween(*first_, candidate.at) - static_cast<double>(candidate.position) / nominalRate;
        const bool agreed = std::any_of(latest_.begin(), latest_.end(), [&](const Report& other) {
            const double otherStart = secondsBetween(*first_, other.at) - static_cast<double>(other.position) / nominalRate;
            return other.position != candidate.position &&
                   std::abs(otherStart - start) <= std::chrono::duration<double>(agreement).count();
        });
        if (agreed && (!best || start < bestStart)) {
            best = candidate;
            bestStart = start;
        }
    }
    if (!best && !latest_.empty()) best = latest_.back();
    return best;
}

std::int64_t TimelineClock::positionOf(Clock::time_point moment) const {
    const auto through = anchor();
    const double span = through ? secondsBetween(*first_, through->at) : 0;
    // Within the first second the reports say too little of the rate.
    if (!through || through->position < static_cast<std::int64_t>(nominalRate) || span <= 0)
        return std::llround(secondsBetween(*first_, moment) * nominalRate);
    const double rate = std::clamp(static_cast<double>(through->position) / span, nominalRate * (1 - largestDrift),
                                   nominalRate * (1 + largestDrift));
    return through->position + std::llround(secondsBetween(through->at, moment) * rate);
}

}  // namespace tamo
