/*
 * Carries token ids into Core ML and picks them back out of its scores: int32Row packs the ids as
 * a single batch row for a model's input, and argMaxOfLastRow reads the best next id from the
 * model's output.
 */
#include "velora/tts/g2p/G2PDecoding.h"

#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <limits>

namespace velora {

namespace G2PDecoding {

std::shared_ptr<coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
    auto array = coreml::MLMultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                            coreml::MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array->data<std::int32_t>());
    return array;
}

std::optional<std::int32_t> argMaxOfLastRow(const coreml::MLMultiArray& logits, std::int64_t length) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[0] < 1 || length < 1 || shape[1] < length) return std::nullopt;
    const std::int64_t vocabulary = shape[2];
    if (vocabulary > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    const auto& strides = logits.strides();
    // Goes by the strides and not by the shape, since rows can be padded: with strides[1] = 112
    // and length 3 the row starts at offset 224.
    const std::int64_t rowOffset = strides[1] * (length - 1);
    std::int32_t best = 0;
    // A row of nothing but NaN or minus infinity leaves `best` at 0, which is returned as a token
    // and not as none.
    double bestValue = -std::numeric_limits<double>::infinity();
    for (std::int64_t token = 0; token < vocabulary; ++token) {
        const double value = logits.valueAtOffset(rowOffset + strides[2] * token);
        if (value > bestValue) {
            bestValue = value;
            best = static_cast<std::int32_t>(token);
        }
    }
    return best;
}

}  // namespace G2PDecoding

}  // namespace velora
