/*
 * Turns environment variables into typed optional values, so that each switch falls back to its
 * built-in number both when the variable is unset and when its text does not parse. The
 * vocabulary-size tiers are a plain lookup that reads no environment.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include "platform/text/NumberFormat.h"

#include <cctype>
#include <cstdlib>

namespace velora::ContextBiasingConstants {

namespace {

std::optional<std::string> environmentValue(const std::string& name) {
    // The text is copied into a string at once, since a later change to the environment may
    // invalidate the pointer getenv returns.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::int64_t> envInt(const std::string& name) {
    const auto value = environmentValue(name);
    return value ? platform::text::parseInt(*value) : std::nullopt;
}

std::optional<float> envFloat(const std::string& name) {
    const auto value = environmentValue(name);
    return value ? platform::text::parseFloat(*value) : std::nullopt;
}

std::optional<bool> envBool(const std::string& name) {
    const auto value = environmentValue(name);
    if (!value) return std::nullopt;
    std::string lower = *value;
    // Passing a negative char to tolower is undefined, so bytes above 127 go through unsigned char
    // first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

std::int64_t defaultShortTermCbwTaperPivot() { return envInt(cbwTaperPivotVariable).value_or(1); }

float defaultShortTermCbwTaperExponent() { return envFloat(cbwTaperExponentVariable).value_or(2.0f); }

float defaultSpotterRescueMinSimilarity() { return envFloat(spotterMinSimilarityVariable).value_or(0.0f); }

float defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat(spotterMultiWordMinSimilarityVariable).value_or(0.0f);
}

bool defaultSpotterRescueEnabled() { return envBool(spotterRescueVariable).value_or(true); }

// The largest tier is tested first and the comparisons are strict, so a size equal to a threshold
// stays in the lower tier: 100 gives 0.55 and 101 gives 0.6.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {minSimilarityFloor, 4.5f};
}

}  // namespace velora::ContextBiasingConstants
