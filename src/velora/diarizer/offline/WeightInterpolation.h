// Linear resampling of a frame mask to the length a model's input takes, with
// the half-pixel-centre convention: output i samples the input at
// (i + 0.5) / scale − 0.5, so a shorter output averages neighbouring inputs.
#pragma once

#include <span>
#include <vector>

namespace velora::WeightInterpolation {

struct InterpolationCoefficients {
    std::vector<int> lowerIndices;
    std::vector<int> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    int maxIndex = 0;  // interpolate() needs an input longer than this
    int outputLength = 0;

    // Both lengths must be at least 1 (std::invalid_argument otherwise).
    InterpolationCoefficients(int inputLength, int outputLength);

    // Empty for an empty input; std::invalid_argument for an input not longer than maxIndex.
    std::vector<float> interpolate(std::span<const float> input) const;
};

}  // namespace velora::WeightInterpolation
