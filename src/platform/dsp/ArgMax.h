// The position of the largest value of a float vector (the platform's
// maximum-with-index): among equal maxima the first wins; NaNs are never the
// maximum unless nothing else is there, and then the first element is taken.
//
//   auto best = platform::dsp::argMax(logits);   // index of the highest score
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace platform::dsp {

struct MaxWithIndex {
    float value;
    std::size_t index;
};

// None for an empty vector.
std::optional<MaxWithIndex> maxWithIndex(std::span<const float> values) noexcept;

// maxWithIndex's index; none for an empty vector.
inline std::optional<std::size_t> argMax(std::span<const float> values) noexcept {
    auto found = maxWithIndex(values);
    if (!found) return std::nullopt;
    return found->index;
}

}  // namespace platform::dsp
