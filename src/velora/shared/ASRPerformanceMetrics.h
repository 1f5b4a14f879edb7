// Optional timing and resource figures a recogniser may attach to its result;
// a plain value that reads and writes JSON and describes itself as text.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velora {

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;     // seconds in the mel front end
    double encoderTime = 0;          // seconds in the encoder
    double decoderTime = 0;          // seconds in the decoder
    double totalProcessingTime = 0;  // seconds for the whole transcription
    float rtfx = 0;                  // multiple of real time
    float peakMemoryMB = 0;          // megabytes
    std::optional<float> gpuUtilization;  // percent; absent when not measured

    // Seven lines, "Performance Metrics:" first, no trailing line break.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

// Keys are the field names, written in field order; "gpuUtilization" only when
// present. Encoding is to nlohmann::ordered_json only (plain nlohmann::json
// sorts its keys); decoding reads either. A non-finite value throws
// EncodingError rather than being written as an unreadable null. Decoding
// needs the first six keys as numbers (else DecodingError naming the key);
// "gpuUtilization" may be missing or null; other keys are ignored.
void to_json(nlohmann::ordered_json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::ordered_json& json, ASRPerformanceMetrics& metrics);

} // namespace velora
