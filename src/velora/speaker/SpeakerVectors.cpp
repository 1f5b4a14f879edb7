/*
 * Sums, checks and averages embedding vectors, and parses numeric speaker ids. The dot product and
 * the sum of squares share one summing template that takes each term from a callback, so both add
 * in the same lane order. Averaging accumulates in double and hands the mean to VDSPOperations for
 * scaling. Nothing here keeps state between calls.
 */
#include "velora/speaker/SpeakerVectors.h"
#include "velora/shared/VDSPOperations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace velora::speaker_vectors {

namespace {

// Eight independent partial sums let the compiler keep them in one vector
// register; a single running sum would serialise every addition.
constexpr std::size_t lanes = 8;

template <class Term>
float laneSum(std::size_t count, Term term) {
    float partial[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (std::size_t lane = 0; lane < lanes; ++lane) partial[lane] += term(i + lane);
    }
    // The tail that fills no whole block is added singly. With 20 elements the blocks cover 0 to
    // 15 and this loop takes 16 to 19.
    float sum = 0;
    for (; i < count; ++i) sum += term(i);
    for (float value : partial) sum += value;
    return sum;
}

}  // namespace

// Elements past the shorter length are ignored, so a caller that must reject unequal lengths has
// to check first.
float dotProduct(std::span<const float> a, std::span<const float> b) {
    return laneSum(std::min(a.size(), b.size()), [&](std::size_t i) { return a[i] * b[i]; });
}

float sumOfSquares(std::span<const float> values) {
    return laneSum(values.size(), [&](std::size_t i) { return values[i] * values[i]; });
}

// An empty span gives true.
bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

std::optional<std::vector<float>> normalizedMean(const std::vector<const std::vector<float>*>& vectors) {
    if (vectors.empty() || vectors.front()->empty()) return std::nullopt;
    const std::size_t length = vectors.front()->size();
    std::vector<double> sum(length, 0.0);
    std::size_t count = 0;
    for (const std::vector<float>* vector : vectors) {
        if (vector->size() != length) continue;
        for (std::size_t i = 0; i < length; ++i) sum[i] += (*vector)[i];
        ++count;
    }
    std::vector<float> mean(length);
    // The count is at least 1, since the first vector matches its own length.
    for (std::size_t i = 0; i < length; ++i) mean[i] = static_cast<float>(sum[i] / static_cast<double>(count));
    return VDSPOperations::l2Normalize(mean);
}

std::optional<int64_t> decimalSpeakerNumber(std::string_view id) {
    std::string_view digits = id;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int64_t value = 0;
    // from_chars reads a leading minus but not a plus, so only the plus is skipped: "+7" is parsed
    // from "7", "-7" whole.
    const char* first = id.data() + (id.front() == '+' ? 1 : 0);
    const char* last = id.data() + id.size();
    const auto parsed = std::from_chars(first, last, value);
    // Digits alone can still overflow: 9223372036854775808 is one above the int64_t maximum and
    // gives none.
    if (parsed.ec != std::errc() || parsed.ptr != last) return std::nullopt;
    return value;
}

}  // namespace velora::speaker_vectors
