#include "tamo/capture/TimelineClock.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tamo {

void TimelineClock::setFirstSampleAt(Clock::time_point at) {
    first_ = at;
    chooseAnchor();
}

void TimelineClock::restartAt(std::int64_t position, Clock::time_point at) {
    origin_ = position;
    latest_.clear();
    anchor_.reset();
    lowest_.reset();
    agreed_ = false;
    setFirstSampleAt(at);
}

void TimelineClock::report(std::int64_t position, Clock::time_point at) {
    latest_.push_back({position, at});
    bool chosenGone = false;
    const auto isFront = [&](const std::optional<Report>& chosen) {
        return chosen && latest_.front().position == chosen->position && latest_.front().at == chosen->at;
    };
    while (latest_.size() > weighed || latest_.front().at < at - window) {
        chosenGone = chosenGone || isFront(anchor_) || isFront(lowest_);
        latest_.pop_front();
    }
    // Choosing weighs every report: now and then, and when the new report
    // places the first sample earliest. Between, a report on the line
    // becomes the anchor; one above it changes nothing (one that agrees with
    // an earlier report below the line counts at the next choice).
    if (chosenGone || !agreed_ || !first_ || ++sinceChosen_ >= chosenAgainAfter) return chooseAnchor();
    const double start = startOf(latest_.back());
    const double lowest = startOf(*lowest_);
    if (start < lowest) return chooseAnchor();
    if (start <= lowest + secondsOf(onTheLine)) anchor_ = latest_.back();
}

double TimelineClock::secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double TimelineClock::secondsOf(std::chrono::microseconds span) { return std::chrono::duration<double>(span).count(); }

// Where a report places the first sample, at the rate found so far.
double TimelineClock::startOf(const Report& report) const {
    return secondsBetween(*first_, report.at) - static_cast<double>(report.position - origin_) / rate();
}

// Within the first second the reports say too little of the rate.
bool TimelineClock::throughAnchor() const {
    return first_ && anchor_ && anchor_->position - origin_ >= static_cast<std::int64_t>(nominalRate) &&
           anchor_->at > *first_;
}

double TimelineClock::rate() const {
    if (!throughAnchor()) return nominalRate;
    const double counted = static_cast<double>(anchor_->position - origin_);
    return std::clamp(counted / secondsBetween(*first_, anchor_->at), nominalRate * (1 - largestDrift),
                      nominalRate * (1 + largestDrift));
}

// The lowest of the first-sample moments the reports weighed give (at the
// rate found so far) that a report at another position agrees with; while
// none agrees, the middle one. Through the latest report that places it
// as closely: the nearer the anchor, the less the rate's own error counts.
void TimelineClock::chooseAnchor() {
    agreed_ = false;
    sinceChosen_ = 0;
    lowest_.reset();
    if (!first_ || latest_.empty()) {
        anchor_.reset();
        return;
    }
    std::vector<std::pair<double, std::size_t>> starts;
    starts.reserve(latest_.size());
    for (std::size_t i = 0; i < latest_.size(); ++i) starts.emplace_back(startOf(latest_[i]), i);
    std::sort(starts.begin(), starts.end());
    const double agreed = secondsOf(agreement);
    std::optional<std::size_t> lowest;
    for (std::size_t k = 0; k < starts.size() && !lowest; ++k) {
        const auto position = latest_[starts[k].second].position;
        for (std::size_t j = k + 1; j < starts.size() && starts[j].first - starts[k].first <= agreed && !lowest; ++j)
            if (latest_[starts[j].second].position != position) lowest = k;
    }
    if (!lowest) {
        anchor_ = latest_[starts[starts.size() / 2].second];
        return;
    }
    std::size_t latest = starts[*lowest].second;
    for (std::size_t k = *lowest; k < starts.size() && starts[k].first - starts[*lowest].first <= secondsOf(onTheLine); ++k)
        latest = std::max(latest, starts[k].second);
    anchor_ = latest_[latest];
    lowest_ = latest_[starts[*lowest].second];
    agreed_ = true;
}

std::int64_t TimelineClock::positionOf(Clock::time_point moment) const {
    if (!throughAnchor()) return origin_ + std::llround(secondsBetween(*first_, moment) * nominalRate);
    return anchor_->position + std::llround(secondsBetween(anchor_->at, moment) * rate());
}

TimelineClock::Clock::time_point TimelineClock::momentOf(std::int64_t position) const {
    const double speed = rate();
    const auto after = [&](Clock::time_point from, std::int64_t samples) {
        return from + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(samples) / speed));
    };
    if (!throughAnchor()) return after(*first_, position - origin_);
    return after(anchor_->at, position - anchor_->position);
}

}  // namespace tamo
