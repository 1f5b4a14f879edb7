// Single-precision vector helpers shared by the diarizers and the speaker
// memory: unit-length scaling of embeddings and a stable log-sum-exp over one frame's scores.
#pragma once

#include <span>
#include <vector>

namespace velora::VDSPOperations {

// `vector` scaled by 1 / max(norm, 1e-12): a zero vector stays zero and an
// empty one is returned as is. NaN propagates.
std::vector<float> l2Normalize(std::span<const float> vector);

// ln(sum(exp(x))) computed around the maximum so large values do not
// overflow; negative infinity for an empty vector.
float logSumExp(std::span<const float> vector);

}  // namespace velora::VDSPOperations
