// Pieces both grapheme-to-phoneme models decode with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace coreml {
class MLMultiArray;
}

namespace velora::G2PDecoding {

// A [1, n] array of 32-bit integers.
std::shared_ptr<coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// The token with the largest logit in row `length - 1` of [1, L, V] logits:
// only a strictly larger value replaces the best so far, so the lowest index
// wins ties and NaN never wins; V = 0 gives 0. None when the array is not of
// rank 3 or has fewer than `length` rows (a malformed model).
std::optional<std::int32_t> argMaxOfLastRow(const coreml::MLMultiArray& logits, std::int64_t length);

}  // namespace velora::G2PDecoding
