#include "platform/capture/FirstSampleMoments.h"

#include <algorithm>
#include <iterator>

namespace platform::capture {

void FirstSampleMoments::add(std::int64_t writeIndex, Clock::time_point moment) {
    if (reports_ >= weighed) return;
    ++reports_;
    const auto at = std::upper_bound(earliest_.begin(), earliest_.end(), moment,
                                     [](Clock::time_point value, const Report& report) { return value < report.moment; });
    earliest_.insert(at, Report{moment, writeIndex});
    if (earliest_.size() > kept) earliest_.pop_back();
}

std::optional<FirstSampleMoments::Clock::time_point> FirstSampleMoments::best() const {
    for (auto candidate = earliest_.begin(); candidate != earliest_.end(); ++candidate) {
        for (auto other = std::next(candidate); other != earliest_.end(); ++other) {
            if (other->moment - candidate->moment > agreement) break;
            if (other->writeIndex != candidate->writeIndex) return candidate->moment;
        }
    }
    if (earliest_.empty()) return std::nullopt;
    return earliest_.front().moment;
}

}  // namespace platform::capture
