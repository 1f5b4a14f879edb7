/*
 * Checks segmentation settings on construction and derives the pair of thresholds that gives the
 * detector its hysteresis. The constructor is the one place that validates: the fields are public,
 * so a value assigned later reaches thresholds and its callers unchecked.
 */
#include "velora/vad/VadConfig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

// The checks run in order, so the exception names the first field that is out of range.
void require(bool valid, const char* field) {
    if (!valid) throw std::invalid_argument(std::string("VadSegmentationConfig: ") + field + " out of range");
}

bool finiteAtLeastZero(double value) { return std::isfinite(value) && value >= 0; }
bool unitInterval(float value) { return value >= 0.0f && value <= 1.0f; }  // false for NaN

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    // Durations other than the longest speech become sample counts, so they
    // must be finite as well as not negative.
    require(finiteAtLeastZero(minSpeechDuration), "minSpeechDuration");
    require(finiteAtLeastZero(minSilenceDuration), "minSilenceDuration");
    // Not checked for being finite, since infinity means regions are never split. NaN fails the
    // comparison and is rejected.
    require(maxSpeechDuration > 0, "maxSpeechDuration");
    require(finiteAtLeastZero(speechPadding), "speechPadding");
    require(unitInterval(silenceThresholdForSplit), "silenceThresholdForSplit");
    require(!negativeThreshold || unitInterval(*negativeThreshold), "negativeThreshold");
    require(std::isfinite(negativeThresholdOffset) && negativeThresholdOffset >= 0, "negativeThresholdOffset");
    require(finiteAtLeastZero(minSilenceAtMaxSpeech), "minSilenceAtMaxSpeech");
}

// With the default offset, a base of 0.85 gives 0.70. A base of 0.1 would give -0.05 and is raised
// to 0.01, because no probability falls below a negative threshold and speech could then never
// end.
float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float derived = baseThreshold - negativeThresholdOffset;
    return derived > 0.01f ? derived : 0.01f;
}

// An explicit silence threshold also moves the speech threshold and overrides the detector's own:
// 0.4 with an offset of 0.15 gives (0.55, 0.4), while 0.9 gives (1.0, 0.9) because of the cap.
// Without one, the detector's threshold stays the speech threshold and the silence threshold is
// derived from it.
std::pair<float, float> VadSegmentationConfig::thresholds(float defaultThreshold) const {
    if (negativeThreshold) return {std::min(*negativeThreshold + negativeThresholdOffset, 1.0f), *negativeThreshold};
    return {defaultThreshold, effectiveNegativeThreshold(defaultThreshold)};
}

}  // namespace velora
