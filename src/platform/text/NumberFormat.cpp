/*
 * Converts between numbers and text with to_chars and from_chars, which ignore the process locale;
 * parseFloat instead hands strtof a C locale of its own. The parsers accept a text only when it is
 * consumed to its end, so "12x" gives none, not 12. formatMemoryByteCount builds on the others: it
 * formats, trims and parses its own digits back to choose the unit.
 */
#include "platform/text/NumberFormat.h"

#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace platform::text {

namespace {

// to_chars writes a negative NaN as "-nan"; texts always say "nan".
std::optional<std::string> nonFinite(double value) {
    if (std::isnan(value)) return std::string("nan");
    if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
    return std::nullopt;
}

// Drops a leading "+" that is followed by something other than a sign, since
// from_chars takes only "-".
std::optional<std::string_view> withoutPlus(std::string_view text) {
    if (text.empty() || text.front() != '+') return text;
    text.remove_prefix(1);
    // Without the sign test "+-5" would lose its plus and be read as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    return text;
}

std::string trimmedFraction(std::string text) {
    // Zeros are dropped only after a point, since "100" must not become "1"; "2.50" gives "2.5"
    // and "16.00" gives "16".
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string formatFixed(double value, int decimals) {
    if (auto text = nonFinite(value)) return *text;
    if (decimals < 0) decimals = 0;
    // A double has at most 309 integer digits; the fraction needs `decimals`.
    std::vector<char> buffer(static_cast<std::size_t>(decimals) + 330);
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string formatShortest(double value) {
    if (auto text = nonFinite(value)) return *text;
    // The longest shortest-form double, such as "-2.2250738585072014e-308", has 24 characters, so
    // 32 are enough.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    const auto unsigned_ = withoutPlus(text);
    if (!unsigned_ || unsigned_->empty()) return std::nullopt;
    double value = 0;
    const char* end = unsigned_->data() + unsigned_->size();
    const auto result = std::from_chars(unsigned_->data(), end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

std::optional<float> parseFloat(std::string_view text) {
    // strtof skips leading white space by itself, so it has to be refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string copy(text);  // strtof needs the terminating NUL
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, cLocale);
    // The end pointer also falls short when the text holds a NUL, where strtof stops reading.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
    const auto unsigned_ = withoutPlus(text);
    if (!unsigned_ || unsigned_->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = unsigned_->data() + unsigned_->size();
    const auto result = std::from_chars(unsigned_->data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

std::string formatMemoryByteCount(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<const char*, 5> units = {"KB", "MB", "GB", "TB", "PB"};
    static constexpr std::array<int, 5> decimals = {0, 1, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The unit is chosen by the rounded digits, not the exact value. For 1048575 bytes the KB
    // value 1023.999 rounds to "1024", so it is divided again and shown as "1 MB". PB is the last
    // unit, so larger counts stay in it and the loop ends.
    for (;;) {
        std::string digits = trimmedFraction(formatFixed(value, decimals[unit]));
        // Rounding may reach 1024 of a unit ("1024 MB"); show the next unit instead.
        if (unit + 1 < units.size() && parseDouble(digits).value_or(0) >= 1024.0) {
            value /= 1024.0;
            ++unit;
            continue;
        }
        return digits + " " + units[unit];
    }
}

}  // namespace platform::text
