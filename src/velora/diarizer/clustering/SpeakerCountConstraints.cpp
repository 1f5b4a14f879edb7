/*
 * Turns optional speaker counts into a lower and an upper bound that always satisfy 1 <= min <=
 * max, with an exact request overriding both limits.
 */
#include "velora/diarizer/clustering/SpeakerCountConstraints.h"

#include "velora/shared/AppLogger.h"

#include <algorithm>
#include <string>

namespace velora {
namespace {

const AppLogger& speakerCountConstraintsLogger() {
    static const AppLogger instance("SpeakerCountConstraints");
    return instance;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers) {
    int hi = numSpeakers.value_or(maxSpeakers.value_or(numEmbeddings));
    hi = std::max(1, std::min(hi, numEmbeddings));
    int lo = numSpeakers.value_or(minSpeakers.value_or(1));
    lo = std::max(1, std::min(lo, numEmbeddings));
    // With 5 embeddings, minimum 8 and maximum 3, hi is 3 and lo is first cut to 5, so the warning
    // names 5 and both bounds end at 3.
    if (hi < lo) {
        speakerCountConstraintsLogger().warning("minSpeakers (" + std::to_string(lo) + ") > maxSpeakers (" + std::to_string(hi) +
                         "); clamping minSpeakers to " + std::to_string(hi));
        lo = hi;
    }
    // Equal bounds count as an exact number even when none was requested.
    const std::optional<int> exact = lo == hi ? std::optional<int>(lo) : std::nullopt;
    speakerCountConstraintsLogger().debug("Resolved constraints: numSpeakers=" + (exact ? std::to_string(*exact) : std::string("nil")) +
                   ", min=" + std::to_string(lo) + ", max=" + std::to_string(hi));
    return {exact, lo, hi};
}

}  // namespace velora
