/*
 * Strict conversions from ASCII digits to integers: each refuses empty text, stray characters and
 * values outside its result type instead of clamping or wrapping. They share the digit test, and
 * check the range on the parsed value before narrowing it.
 */
#include "text_processing/tn/en/written_number.h"

#include "text_processing/text_utils.h"

#include <limits>

namespace text_processing::tn::en {

bool all_ascii_digits(std::string_view text) noexcept {
    // Refusing empty text here spares the callers a check after they remove a sign.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::int64_t> parse_digits_i64(std::string_view digits) noexcept {
    if (!all_ascii_digits(digits)) return std::nullopt;
    const auto value = parse_decimal(digits);
    if (!value || *value > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::optional<std::int64_t> parse_signed_i64(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_ascii_digits(text)) return std::nullopt;
    const auto value = parse_decimal(text);
    if (!value) return std::nullopt;
    // The sign is applied in 128 bits before the range test: -9223372036854775808 fits, though its
    // positive form is one above the 64-bit maximum.
    const int128 signed_value = negative ? -*value : *value;
    if (signed_value > std::numeric_limits<std::int64_t>::max() ||
        signed_value < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(signed_value);
}

std::optional<std::uint32_t> parse_plus_u32(std::string_view text) noexcept {
    // Only one plus is removed, so "++5" fails the digit test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!all_ascii_digits(text)) return std::nullopt;
    const auto value = parse_decimal(text);
    // 4294967295 is the largest value accepted; 4294967296 gives nothing.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace text_processing::tn::en
