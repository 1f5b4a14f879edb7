/*
 * Converts variants to and from their texts; fromRawValue() and rawValue() spell the words
 * separately, so a change to one must be made in both.
 */
#include "velora/tts/vantil/VantilVariant.h"

namespace velora::VantilVariants {

std::optional<VantilVariant> fromRawValue(std::string_view text) {
    if (text == "micro") return VantilVariant::micro;
    if (text == "nano") return VantilVariant::nano;
    return std::nullopt;
}

std::string rawValue(VantilVariant variant) { return variant == VantilVariant::micro ? "micro" : "nano"; }

std::string subdirectory(VantilVariant variant) { return rawValue(variant); }

}  // namespace velora::VantilVariants
