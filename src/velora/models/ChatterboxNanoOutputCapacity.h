// How long an utterance the Chatterbox nano engine can produce: the
// catalogue picks its model files by it, the engine its buckets and budgets
// (velora/tts/chatterbox/ChatterboxNanoOutputCapacity.h).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora {

enum class ChatterboxNanoOutputCapacity { standard, extended };

// Every capacity, standard first.
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

// "standard" or "extended".
constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

// The capacity whose text is exactly `text`, or none.
constexpr std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(
    std::string_view text) noexcept {
    if (text == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (text == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

}  // namespace velora
