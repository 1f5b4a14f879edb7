// The weight precision of the unified Parakeet recogniser's encoder; it picks
// the encoder file the recogniser loads.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora {

enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions = {UnifiedEncoderPrecision::int8,
                                                                                      UnifiedEncoderPrecision::fp16};

// "int8" or "fp16".
constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// The precision whose text is exactly `text` (case-sensitive), or none ("int4" included).
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) noexcept {
    for (auto precision : allUnifiedEncoderPrecisions) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

}  // namespace velora
