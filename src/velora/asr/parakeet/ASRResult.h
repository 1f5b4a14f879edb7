// One transcription as every recogniser returns it: text, confidence, timing
// figures, and optionally timed tokens, performance figures and the custom
// vocabulary terms that were detected and applied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/ASRPerformanceMetrics.h"

namespace velora {

struct ASRResult {
    std::string text;
    float confidence = 0.0f;
    double duration = 0.0;        // seconds of audio transcribed
    double processingTime = 0.0;  // wall-clock seconds spent
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // duration / processingTime in single precision; infinity for a zero
    // processing time (NaN when the duration is zero too).
    float rtfx() const;

    // A copy with the text replaced and the custom vocabulary terms set; every
    // other field is carried over.
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult&) const = default;
};

// JSON: keys are the field names in declaration order; absent optionals are
// omitted (never null). Encoding is to nlohmann::ordered_json only, since
// plain nlohmann::json sorts its keys. Decoding (from either) needs the first
// four keys; the optional ones may be missing or null. Failures are
// DecodingError / EncodingError naming the key.
void to_json(nlohmann::ordered_json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);
void from_json(const nlohmann::ordered_json& json, ASRResult& result);

}  // namespace velora
