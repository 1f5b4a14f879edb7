#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string_view>

namespace velora::ContextBiasingConstants {

namespace {

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The C locale, so a decimal comma of the user's locale never changes a value.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::optional<std::int64_t> envInt(const std::string& name) {
    const auto value = environmentValue(name);
    if (!value || value->empty()) return std::nullopt;
    std::string_view text = *value;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse the signed text so that the most negative 64-bit value still fits.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return result;
}

std::optional<float> envFloat(const std::string& name) {
    const auto value = environmentValue(name);
    if (!value || value->empty()) return std::nullopt;
    // strtof skips leading white space; a value with it is not a number here.
    if (std::isspace(static_cast<unsigned char>(value->front()))) return std::nullopt;
    char* end = nullptr;
    const float result = strtof_l(value->c_str(), &end, cLocale());
    if (end != value->c_str() + value->size()) return std::nullopt;
    return result;
}

std::optional<bool> envBool(const std::string& name) {
    const auto value = environmentValue(name);
    if (!value) return std::nullopt;
    std::string lower = *value;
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

VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold) return {0.6f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {minSimilarityFloor, 4.5f};
}

}  // namespace velora::ContextBiasingConstants
