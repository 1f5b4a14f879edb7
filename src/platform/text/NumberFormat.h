// Locale-independent number texts for logs, messages and files: the
// application may switch the C locale to the user's, which would turn "2.0"
// into "2,0" in printf-style formatting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Fixed notation with `decimals` digits after the point, rounded as printf's
// "%.Nf" rounds the binary value: formatFixed(2.25, 1) == "2.2",
// formatFixed(0.5, 0) == "0". Negative `decimals` count as 0. Non-finite
// values give "nan", "inf" or "-inf".
std::string formatFixed(double value, int decimals);

// The shortest text that reads back as the same double: 0.1 -> "0.1",
// 1e21 -> "1e+21", 3.0 -> "3".
std::string formatShortest(double value);

// A whole-text decimal number: an optional sign, digits with an optional
// point and exponent, or "inf"/"infinity"/"nan". No white space; a value
// beyond the double range gives none.
std::optional<double> parseDouble(std::string_view text);

// A whole text read as a 32-bit float the way strtof reads it in the C
// locale, whatever the process locale: decimal or hexadecimal ("0x1p2"),
// "inf" and "nan" included, rounded once; a value beyond the float range
// gives infinity or zero as strtof does. No white space.
std::optional<float> parseFloat(std::string_view text);

// A whole-text decimal integer with an optional sign; none when it does not
// fit in 64 bits.
std::optional<std::int64_t> parseInt(std::string_view text);

// A byte count the way memory sizes are shown to people: powers of 1024 with
// the units "KB", "MB", "GB", "TB", "PB"; below 1 KB "<n> bytes" ("1 byte");
// KB whole, MB with one decimal, GB and above with two, trailing zeros
// dropped: 17179869184 -> "16 GB", 16709828608 -> "15.56 GB".
std::string formatMemoryByteCount(std::uint64_t bytes);

}  // namespace platform::text
