/*
 * Converts quantizations to their text names and back; the reverse lookup compares against
 * rawValue, so each name is spelled only once.
 */
#include "velora/tts/supertonic3/Supertonic3Quantization.h"

namespace velora {

std::string_view rawValue(Supertonic3Quantization quantization) noexcept {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) noexcept {
    for (const auto quantization : Supertonic3QuantizationValues::allCases) {
        if (rawValue(quantization) == raw) return quantization;
    }
    return std::nullopt;
}

}  // namespace velora
