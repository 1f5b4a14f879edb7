// Weight quantization of the Supertonic vector-estimator models.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora {

enum class Supertonic3Quantization { int8, int6, int4 };

namespace Supertonic3QuantizationValues {
inline constexpr std::array<Supertonic3Quantization, 3> allCases = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};
}

// "int8", "int6", "int4".
std::string_view rawValue(Supertonic3Quantization quantization) noexcept;
// Exact match of a raw value; none for anything else ("INT8" included).
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) noexcept;

}  // namespace velora
