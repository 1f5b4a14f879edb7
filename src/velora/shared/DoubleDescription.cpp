/*
 * Picks plain or exponent notation by magnitude and leaves the digits to std::to_chars, which
 * without a precision argument writes the shortest form.
 */
#include "velora/shared/DoubleDescription.h"

#include <charconv>
#include <cmath>

namespace velora {

std::string doubleDescription(double value) {
    char text[64];
    if (!std::isfinite(value)) {
        if (std::isnan(value)) return "nan";
        return value > 0 ? "inf" : "-inf";
    }
    const double magnitude = std::fabs(value);
    // Zero lies below the lower bound, so it is admitted separately.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto result = std::to_chars(text, text + sizeof text, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string description(text, result.ptr);
    // std::to_chars writes 48000 without a point.
    if (plain && description.find('.') == std::string::npos) description += ".0";
    return description;
}

}  // namespace velora
