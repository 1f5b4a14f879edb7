/*
 * Builds the recogniser settings and brings two of them into range on construction, so readers
 * need not check those again. Other values are stored as given.
 */
#include "velora/asr/parakeet/ASRConfig.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velora {

namespace {

// NaN needs its own test: comparisons with it are false, so std::max(seconds, smallestGap) would
// return the NaN. Otherwise 0.2 becomes 0.5 and 1.5 stays.
double clampedMinGapSeconds(double seconds) {
    constexpr double smallestGap = 0.5;
    if (std::isnan(seconds)) return smallestGap;
    return std::max(seconds, smallestGap);
}

}  // namespace

ASRConfig::ASRConfig(int64_t sampleRate,
                     TdtConfig tdtConfig,
                     int64_t encoderHiddenSize,
                     int64_t parallelChunkConcurrency,
                     bool streamingEnabled,
                     int64_t streamingThreshold,
                     std::optional<bool> melChunkContext,
                     bool dualDecodeArbitration,
                     bool seamGapRepair,
                     double seamGapRepairMinGapSeconds)
    : sampleRate_(sampleRate),
      tdtConfig_(std::move(tdtConfig)),
      encoderHiddenSize_(encoderHiddenSize),
      parallelChunkConcurrency_(std::max<int64_t>(1, parallelChunkConcurrency)),
      streamingEnabled_(streamingEnabled),
      streamingThreshold_(streamingThreshold),
      melChunkContextOverride_(melChunkContext),
      dualDecodeArbitration_(dualDecodeArbitration),
      seamGapRepair_(seamGapRepair),
      seamGapRepairMinGapSeconds_(clampedMinGapSeconds(seamGapRepairMinGapSeconds)) {}

const ASRConfig& ASRConfig::defaultConfig() {
    // The empty melChunkContext leaves the override unset, so melChunkContext() answers true while
    // melChunkContextOverride() still shows that nobody chose it.
    static const ASRConfig config(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000,
                                  std::nullopt, false, true, 1.5);
    return config;
}

}  // namespace velora
