// The weight precision of the unified Parakeet recogniser's encoder; it picks
// the encoder file the recogniser loads.
#pragma once

#include <string_view>

namespace velora {

enum class UnifiedEncoderPrecision { int8, fp16 };

// "int8" or "fp16".
constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

}  // namespace velora
