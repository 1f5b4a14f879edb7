/*
 * Turns recognition results into JSON and back, and derives the speed figure and the rescored
 * copy. One writer template and one reader template hold the field rules, and the overloads at the
 * end bind them to the nlohmann types, so plain and ordered JSON are read alike. Both templates
 * build their value aside and move it out last.
 */
#include "velora/asr/parakeet/ASRResult.h"

#include <utility>

#include "velora/shared/JsonFields.h"

namespace velora {

// Both operands are narrowed before the division: 30 s of audio in 0.5 s gives 60.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult rescored = *this;
    rescored.text = std::move(newText);
    // Assigned even when nullopt, so terms from an earlier rescoring do not survive in the copy.
    rescored.ctcDetectedTerms = std::move(detected);
    rescored.ctcAppliedTerms = std::move(applied);
    return rescored;
}

namespace {

template <class Json>
void writeResult(Json& json, const ASRResult& result) {
    // A throw from one of the number checks leaves the caller's `json` as it was.
    Json object = Json::object();
    object["text"] = result.text;
    object["confidence"] = json_fields::floatNumber(result.confidence, "confidence");
    object["duration"] = json_fields::finiteNumber(result.duration, "duration");
    object["processingTime"] = json_fields::finiteNumber(result.processingTime, "processingTime");
    if (result.tokenTimings) object["tokenTimings"] = *result.tokenTimings;
    if (result.performanceMetrics) object["performanceMetrics"] = *result.performanceMetrics;
    if (result.ctcDetectedTerms) object["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) object["ctcAppliedTerms"] = *result.ctcAppliedTerms;
    json = std::move(object);
}

template <class Json>
std::vector<TokenTiming> readTokenTimings(const Json& value) {
    // Iterating a JSON object would visit its values, so without this check an object could pass
    // as a list.
    if (!value.is_array()) throw DecodingError::typeMismatch("tokenTimings", "an array of token timings");
    std::vector<TokenTiming> timings;
    timings.reserve(value.size());
    for (const auto& element : value) timings.push_back(element.template get<TokenTiming>());
    return timings;
}

template <class Json>
void readResult(const Json& json, ASRResult& result) {
    json_fields::requireObject(json, "an object of recognition result");
    // Decoding into a local keeps the caller's result unchanged when a later key fails.
    ASRResult decoded;
    decoded.text = json_fields::requiredString(json, "text");
    decoded.confidence = json_fields::requiredFloat(json, "confidence");
    decoded.duration = json_fields::requiredDouble(json, "duration");
    decoded.processingTime = json_fields::requiredDouble(json, "processingTime");
    // A null pointer skips the block and leaves the field nullopt; the three optionals below work
    // the same way.
    if (const Json* timings = json_fields::optional(json, "tokenTimings")) {
        decoded.tokenTimings = readTokenTimings(*timings);
    }
    if (const Json* metrics = json_fields::optional(json, "performanceMetrics")) {
        decoded.performanceMetrics = metrics->template get<ASRPerformanceMetrics>();
    }
    if (const Json* detected = json_fields::optional(json, "ctcDetectedTerms")) {
        decoded.ctcDetectedTerms = json_fields::readStrings(*detected, "ctcDetectedTerms");
    }
    if (const Json* applied = json_fields::optional(json, "ctcAppliedTerms")) {
        decoded.ctcAppliedTerms = json_fields::readStrings(*applied, "ctcAppliedTerms");
    }
    result = std::move(decoded);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ASRResult& result) { writeResult(json, result); }
void from_json(const nlohmann::json& json, ASRResult& result) { readResult(json, result); }
void from_json(const nlohmann::ordered_json& json, ASRResult& result) { readResult(json, result); }

}  // namespace velora
