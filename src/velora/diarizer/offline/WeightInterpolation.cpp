/*
 * The constructor works out, per output position, two input indices and their weights; interpolate
 * then only applies them, so one set of coefficients serves many masks of the same length.
 */
#include "velora/diarizer/offline/WeightInterpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velora::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int inputLength, int outputLength_) : outputLength(outputLength_) {
    if (inputLength < 1 || outputLength_ < 1)
        throw std::invalid_argument("Interpolation lengths must be at least 1");
    const float scale = static_cast<float>(outputLength_) / static_cast<float>(inputLength);
    const float last = static_cast<float>(inputLength - 1);
    lowerIndices.reserve(static_cast<std::size_t>(outputLength_));
    for (int i = 0; i < outputLength_; ++i) {
        // From 4 inputs to 2 outputs, scale is 0.5 and the sources are 0.5 and 2.5, so output 0
        // averages inputs 0 and 1, and output 1 averages inputs 2 and 3.
        float source = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        // When stretching, the outer positions fall outside the input: from 2 to 4, the first
        // source is -0.25 and the last 1.25, clamped to 0 and 1.
        if (source <= 0) source = 0;
        else if (source > last) source = last;
        const int lower = static_cast<int>(std::floor(source));
        // At the last input both indices coincide and the upper weight is 0.
        const int upper = std::min(lower + 1, inputLength - 1);
        const float upperWeight = source - static_cast<float>(lower);
        lowerIndices.push_back(lower);
        upperIndices.push_back(upper);
        upperWeights.push_back(upperWeight);
        lowerWeights.push_back(1.0f - upperWeight);
        maxIndex = std::max(maxIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    if (input.empty()) return {};
    if (input.size() <= static_cast<std::size_t>(maxIndex))
        throw std::invalid_argument("Interpolation input is shorter than its coefficients expect");
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i)
        output[i] = input[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    input[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    return output;
}

}  // namespace velora::WeightInterpolation
