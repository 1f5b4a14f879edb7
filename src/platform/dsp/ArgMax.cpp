#include "platform/dsp/ArgMax.h"

#include <array>
#include <limits>

namespace platform::dsp {

std::optional<MaxWithIndex> maxWithIndex(std::span<const float> values) noexcept {
    if (values.empty()) return std::nullopt;
    // Lane-wise maxima first (an element-wise select the compiler vectorises),
    // then the first element equal to the largest of them.
    constexpr std::size_t lanes = 16;
    std::array<float, lanes> lane;
    lane.fill(-std::numeric_limits<float>::infinity());
    const std::size_t whole = values.size() / lanes * lanes;
    for (std::size_t i = 0; i < whole; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) lane[j] = values[i + j] > lane[j] ? values[i + j] : lane[j];
    }
    float best = -std::numeric_limits<float>::infinity();
    for (float v : lane) best = v > best ? v : best;
    for (std::size_t i = whole; i < values.size(); ++i) best = values[i] > best ? values[i] : best;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == best) return MaxWithIndex{best, i};
    }
    return MaxWithIndex{values[0], 0};  // nothing but NaNs
}

}  // namespace platform::dsp
