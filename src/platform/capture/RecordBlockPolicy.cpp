/*
 * Decides block lengths and when a timing report is due, from the count of requests, the time of
 * the last and whether one is outstanding.
 */
#include "platform/capture/RecordBlockPolicy.h"

namespace platform::capture {

std::chrono::microseconds RecordBlockPolicy::blockLength() const {
    switch (blocks_) {
    case PulseClient::Blocks::brief: return briefBlock;
    case PulseClient::Blocks::relaxed: return relaxedBlock;
    case PulseClient::Blocks::usual: break;
    }
    return usualBlock;
}

bool RecordBlockPolicy::rendersFromBefore(std::chrono::microseconds ahead, std::chrono::microseconds asked) {
    // With 40 ms blocks, 120 ms ahead is still accepted; only more counts as rendered from before.
    return ahead > asked * renderedAheadBlocks;
}

bool RecordBlockPolicy::asksForTimingNow(Clock::time_point now, std::optional<Clock::time_point> pairingWantedUntil) const {
    if (timingAwaited_) return false;
    const bool paired = pairingWantedUntil && now < *pairingWantedUntil;
    // `lastAsked_` is tested for being empty before it is read.
    return young() || paired || !lastAsked_ || now - *lastAsked_ >= sparse;
}

void RecordBlockPolicy::timingAsked(Clock::time_point now) {
    // Blocks further requests until `timingReported` or `restart` clears it.
    timingAwaited_ = true;
    ++asked_;
    lastAsked_ = now;
}

void RecordBlockPolicy::restart() {
    timingAwaited_ = false;
    asked_ = 0;
    lastAsked_.reset();
}

}  // namespace platform::capture
