#include "velora/shared/VDSPOperations.h"

#include <cmath>
#include <limits>

namespace velora::VDSPOperations {

std::vector<float> l2Normalize(std::span<const float> vector) {
    std::vector<float> result(vector.begin(), vector.end());
    if (result.empty()) return result;
    // Summed in double so long embeddings keep their last bits.
    double sumOfSquares = 0;
    for (float value : vector) sumOfSquares += static_cast<double>(value) * value;
    const double norm = std::sqrt(sumOfSquares);
    constexpr double floor = 1e-12;
    // A NaN norm fails the comparison and stays, so NaN reaches every element.
    const double divisor = (norm > floor || std::isnan(norm)) ? norm : floor;
    const auto scale = static_cast<float>(1.0 / divisor);
    for (float& value : result) value *= scale;
    return result;
}

float logSumExp(std::span<const float> vector) {
    if (vector.empty()) return -std::numeric_limits<float>::infinity();
    float maximum = vector.front();
    for (float value : vector.subspan(1))
        if (value > maximum) maximum = value;
    float sum = 0;
    for (float value : vector) sum += std::exp(value + -maximum);
    return maximum + std::log(sum);
}

}  // namespace velora::VDSPOperations
