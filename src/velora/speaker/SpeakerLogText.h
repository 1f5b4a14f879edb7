// How the speaker components print 32-bit floats in log lines and reasons: the
// shortest text that reads back as the same float, with ".0" on whole numbers
// ("3.9", "4.0", "inf", "nan"); independent of the locale.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace velora {

inline std::string floatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace velora
