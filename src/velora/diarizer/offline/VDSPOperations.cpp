/*
 * Scales a vector to unit length and sums exponentials in the log domain, both in single precision
 * and both defined for empty input.
 */
#include "velora/diarizer/offline/VDSPOperations.h"

#include <cmath>
#include <limits>

namespace velora::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> vector) {
    std::vector<float> result(vector.begin(), vector.end());
    if (result.empty()) return result;
    float sumOfSquares = 0;
    for (float value : vector) sumOfSquares += value * value;
    const float norm = std::sqrt(sumOfSquares);
    // Keeps the division finite for an all-zero vector, which stays all zero.
    constexpr float floor = 1e-12f;
    // A NaN norm fails the comparison and stays, so NaN reaches every element.
    const float divisor = (norm > floor || std::isnan(norm)) ? norm : floor;
    const float scale = 1.0f / divisor;
    for (float& value : result) value *= scale;
    return result;
}

float logSumExp(std::span<const float> vector) {
    if (vector.empty()) return -std::numeric_limits<float>::infinity();
    // Subtracting the maximum keeps exp from overflowing: {1000, 1000} sums to 1 + 1 = 2 and gives
    // 1000 + log 2.
    float maximum = vector.front();
    for (float value : vector.subspan(1))
        if (value > maximum) maximum = value;
    float sum = 0;
    for (float value : vector) sum += std::exp(value + -maximum);
    return maximum + std::log(sum);
}

}  // namespace velora::VDSPOperations
