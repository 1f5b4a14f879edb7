// The few vector routines the speaker memory needs, kept private to it: sums
// over 32-bit floats, the normalised mean and speaker numbers (unit-length
// scaling is VDSPOperations::l2Normalize).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velora::speaker_vectors {

float dotProduct(std::span<const float> a, std::span<const float> b);
float sumOfSquares(std::span<const float> values);
bool allFinite(std::span<const float> values);

// The element-wise mean of every vector as long as the first one (others are
// skipped), L2-normalised; none when there is nothing to average.
std::optional<std::vector<float>> normalizedMean(const std::vector<const std::vector<float>*>& vectors);

// A speaker id read as a decimal integer: an optional "+" or "-", then ASCII
// digits only, within 64 bits; none for any other id.
std::optional<int64_t> decimalSpeakerNumber(std::string_view id);

}  // namespace velora::speaker_vectors
