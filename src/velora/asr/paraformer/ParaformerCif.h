// Continuous integrate-and-fire: encoder frames weighted by their alphas add up
// into one acoustic embedding each time the running weight reaches 1.
#pragma once

#include <cstdint>
#include <vector>

namespace velora::ParaformerCif {

struct Result {
    std::vector<std::vector<float>> embeds;
    std::vector<int64_t> fireFrames;  // the frame of each fire; the row count for a fire at the tail
};

// `encRows` of equal width and at least as many `alphas`; a tail step of
// weight 0.45 after the last row may fire once more. A step fires at most once.
Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                      const std::vector<float>& alphas);

}  // namespace velora::ParaformerCif
