/*
 * Maps versions to text and back with one set of strings: fromRawValue compares its input with
 * rawValue() of each entry in allCases(), so a version left out there cannot be parsed.
 */
#include "velora/tts/rorudivur/V3/RorudiVurVersion.h"

namespace velora {

std::optional<RorudiVurVersion> RorudiVurVersion::fromRawValue(std::string_view rawValue) noexcept {
    for (RorudiVurVersion version : allCases()) {
        if (version.rawValue() == rawValue) return version;
    }
    return std::nullopt;
}

const std::array<RorudiVurVersion, 2>& RorudiVurVersion::allCases() noexcept {
    static const std::array<RorudiVurVersion, 2> cases{legacy, v3};
    return cases;
}

std::string_view RorudiVurVersion::rawValue() const noexcept {
    return value_ == legacy ? "legacy" : "v3";
}

}  // namespace velora
