// The weight precision of the Canary recogniser; it picks the encoder and
// decoder files the recogniser loads.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora {

enum class CanaryPrecision { int4, fp16, int8 };

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions = {CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                       CanaryPrecision::int8};

// "int4", "fp16" or "int8".
constexpr std::string_view rawValue(CanaryPrecision precision) noexcept {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    return "int4";
}

// The precision whose text is exactly `text` (case-sensitive), or none.
constexpr std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) noexcept {
    for (auto precision : allCanaryPrecisions) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

}  // namespace velora
