// The numbers context biasing shares: default thresholds, the blank and
// wildcard token ids, the vocabulary-size tiers, and five tuning switches
// read from the process environment on every access, so a tuning run can
// change them without a rebuild.
//
//   auto tier = velora::ContextBiasingConstants::rescorerConfig(vocabulary.terms.size());
//   if (velora::ContextBiasingConstants::defaultSpotterRescueEnabled()) { ... }
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velora::ContextBiasingConstants {

inline constexpr int wildcardTokenId = -1;
inline constexpr int defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int largeVocabThreshold = 10;
inline constexpr int extraLargeVocabThreshold = 100;
inline constexpr int baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int bkTreeMaxDistance = 3;

// The environment variables of the switches.
inline constexpr const char* cbwTaperPivotVariable = "VELORA_CBW_TAPER_PIVOT";
inline constexpr const char* cbwTaperExponentVariable = "VELORA_CBW_TAPER_EXP";
inline constexpr const char* spotterMinSimilarityVariable = "VELORA_SPOTTER_MIN_SIM";
inline constexpr const char* spotterMultiWordMinSimilarityVariable = "VELORA_SPOTTER_MIN_SIM_MULTI";
inline constexpr const char* spotterRescueVariable = "VELORA_SPOTTER_RESCUE";

// Switches: the variable's parsed value, else the default (1, 2.0, 0.0, 0.0, true).
std::int64_t defaultShortTermCbwTaperPivot();
float defaultShortTermCbwTaperExponent();
float defaultSpotterRescueMinSimilarity();
float defaultSpotterRescueMultiWordMinSimilarity();
bool defaultSpotterRescueEnabled();

struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;

    bool operator==(const VocabSizeConfig&) const = default;
};

// Up to 10 terms 0.5, up to 100 terms 0.55, more 0.6; the weight is 4.5 in every tier.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

// The parsers behind the switches; an absent or unparsable variable gives no value.
// Integer: an optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> envInt(const std::string& name);
// Number: the whole value as a C-locale single-precision float (decimal,
// hexadecimal, infinity or not-a-number), no surrounding spaces.
std::optional<float> envFloat(const std::string& name);
// Flag: 1/true/yes/on and 0/false/no/off in any letter case.
std::optional<bool> envBool(const std::string& name);

}  // namespace velora::ContextBiasingConstants
