#include "tamo/capture/TimelineClock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamo {

void TimelineClock::setFirstSampleAt(Clock::time_point at) {
    first_ = at;
    chooseAnchor();
}

void TimelineClock::restartAt(std::int64_t position, Clock::time_point at) {
    origin_ = position;
    latest_.clear();
    setFirstSampleAt(at);
}

void TimelineClock::report(std::int64_t position, Clock::time_point at) {
    latest_.push_back({position, at});
    if (latest_.size() > weighed) latest_.pop_front();
    chooseAnchor();
}

double TimelineClock::secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Of the latest reports, the one that places the first sample earliest
// while another report agrees with it: a report taken just after the
// device handed on a block overstates the moment by up to that block, and
// one taken while the server retimes the device may understate it once.
// Over a few reports the device's drift is far below the agreement.
void TimelineClock::chooseAnchor() {
    anchor_.reset();
    if (!first_ || latest_.empty()) return;
    std::vector<double> starts;
    starts.reserve(latest_.size());
    for (const auto& report : latest_)
        starts.push_back(secondsBetween(*first_, report.at) - static_cast<double>(report.position - origin_) / nominalRate);
    const double agreed = std::chrono::duration<double>(agreement).count();
    std::optional<double> bestStart;
    for (std::size_t i = 0; i < latest_.size(); ++i) {
        bool confirmed = false;
        for (std::size_t j = 0; j < latest_.size() && !confirmed; ++j)
            confirmed = latest_[j].position != latest_[i].position && std::abs(starts[j] - starts[i]) <= agreed;
        if (confirmed && (!bestStart || starts[i] < *bestStart)) {
            anchor_ = latest_[i];
            bestStart = starts[i];
        }
    }
    if (!anchor_) anchor_ = latest_.back();
}

std::int64_t TimelineClock::positionOf(Clock::time_point moment) const {
    const auto& through = anchor_;
    const double span = through ? secondsBetween(*first_, through->at) : 0;
    const std::int64_t counted = through ? through->position - origin_ : 0;
    // Within the first second the reports say too little of the rate.
    if (!through || counted < static_cast<std::int64_t>(nominalRate) || span <= 0)
        return origin_ + std::llround(secondsBetween(*first_, moment) * nominalRate);
    const double rate = std::clamp(static_cast<double>(counted) / span, nominalRate * (1 - largestDrift),
                                   nominalRate * (1 + largestDrift));
    return through->position + std::llround(secondsBetween(through->at, moment) * rate);
}

}  // namespace tamo
