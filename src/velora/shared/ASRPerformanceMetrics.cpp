/*
 * Converts the metrics to and from JSON and renders them as text. The to_json and from_json
 * overloads, which nlohmann finds by argument-dependent lookup, forward to the writeMetrics and
 * readMetrics templates, so both JSON types decode under the same rules. Each direction checks its
 * numbers while filling a local object and assigns the target last, so a thrown error leaves the
 * target as it was.
 */
#include "velora/shared/ASRPerformanceMetrics.h"

#include "platform/text/NumberFormat.h"
#include "velora/shared/DecodingError.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace velora {

namespace {

// A Float goes out as its shortest decimal form (0.1, not 0.10000000149011612),
// which reads back as the same Float.
double floatAsJsonNumber(float value, const char* key) {
    if (!std::isfinite(value)) throw EncodingError::invalidValue(key, "a non-finite number");
    // 64 characters are ample for the shortest form of any finite float.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = value;
    // Parsing the short text as a double gives the double nearest to 0.1, which the JSON writer
    // prints as 0.1. Widening the float directly would expose its binary rounding error.
    std::from_chars(buffer, end, widened);
    return widened;
}

double finiteNumber(double value, const char* key) {
    if (!std::isfinite(value)) throw EncodingError::invalidValue(key, "a non-finite number");
    return value;
}

template <class Json>
void writeMetrics(Json& json, const ASRPerformanceMetrics& metrics) {
    Json object = Json::object();
    object["preprocessorTime"] = finiteNumber(metrics.preprocessorTime, "preprocessorTime");
    object["encoderTime"] = finiteNumber(metrics.encoderTime, "encoderTime");
    object["decoderTime"] = finiteNumber(metrics.decoderTime, "decoderTime");
    object["totalProcessingTime"] = finiteNumber(metrics.totalProcessingTime, "totalProcessingTime");
    object["rtfx"] = floatAsJsonNumber(metrics.rtfx, "rtfx");
    object["peakMemoryMB"] = floatAsJsonNumber(metrics.peakMemoryMB, "peakMemoryMB");
    // An absent figure omits the key altogether instead of writing null.
    if (metrics.gpuUtilization) object["gpuUtilization"] = floatAsJsonNumber(*metrics.gpuUtilization, "gpuUtilization");
    json = std::move(object);
}

template <class Json>
double numberValue(const Json& value, const char* key) {
    // Integers count as numbers, so 3 reads as 3.0, while strings, booleans and null are rejected.
    if (!value.is_number()) throw DecodingError::typeMismatch(key, "a number");
    return value.template get<double>();
}

template <class Json>
double requiredDouble(const Json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end()) throw DecodingError::keyNotFound(key);
    return numberValue(*found, key);
}

float narrowToFloat(double value, const char* key) {
    // Casting a finite double beyond float range is undefined, so 1e39 throws here. Infinity and
    // NaN, which an in-memory JSON value can hold, skip the check and convert as they are. Excess
    // precision is rounded without an error.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        throw DecodingError::valueOutOfRange(key, "number does not fit in a 32-bit float");
    }
    return static_cast<float>(value);
}

template <class Json>
void readMetrics(const Json& json, ASRPerformanceMetrics& metrics) {
    // The key is empty because the mismatch concerns the whole value, not one field.
    if (!json.is_object()) throw DecodingError::typeMismatch("", "an object of performance metrics");
    // Starting from a default object means that a missing or null gpuUtilization clears an earlier
    // value in the target.
    ASRPerformanceMetrics decoded;
    decoded.preprocessorTime = requiredDouble(json, "preprocessorTime");
    decoded.encoderTime = requiredDouble(json, "encoderTime");
    decoded.decoderTime = requiredDouble(json, "decoderTime");
    decoded.totalProcessingTime = requiredDouble(json, "totalProcessingTime");
    decoded.rtfx = narrowToFloat(requiredDouble(json, "rtfx"), "rtfx");
    decoded.peakMemoryMB = narrowToFloat(requiredDouble(json, "peakMemoryMB"), "peakMemoryMB");
    // Only absence and null are tolerated; a value of another type still throws through
    // numberValue.
    if (auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null()) {
        decoded.gpuUtilization = narrowToFloat(numberValue(*gpu, "gpuUtilization"), "gpuUtilization");
    }
    metrics = decoded;
}

} // namespace

std::string ASRPerformanceMetrics::summary() const {
    using platform::text::formatFixed;
    // Each later append begins with the unit of the figure before it and then opens the next line,
    // so reordering lines means moving the units as well.
    std::string text = "Performance Metrics:\n- Preprocessor: " + formatFixed(preprocessorTime, 3);
    text += "s\n- Encoder: " + formatFixed(encoderTime, 3);
    text += "s\n- Decoder: " + formatFixed(decoderTime, 3);
    text += "s\n- Total: " + formatFixed(totalProcessingTime, 3);
    text += "s\n- RTFx: " + formatFixed(rtfx, 1);
    text += "x real-time\n- Peak Memory: " + formatFixed(peakMemoryMB, 1);
    text += " MB\n- GPU Utilization: ";
    // Both branches must be std::string for the conditional to have one type.
    text += gpuUtilization ? formatFixed(*gpuUtilization, 1) + "%" : std::string("N/A");
    return text;
}

void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics) { writeMetrics(json, metrics); }
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) { readMetrics(json, metrics); }
void from_json(const nlohmann::ordered_json& json, ASRPerformanceMetrics& metrics) { readMetrics(json, metrics); }

} // namespace velora
