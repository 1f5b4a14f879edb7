// How long an utterance the Chatterbox nano engine can produce; the extended
// capacity needs larger flow and vocoder models.
#pragma once

#include <optional>
#include <string_view>

namespace velora {

enum class ChatterboxNanoOutputCapacity { standard, extended };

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
