// Whole numbers as the written-to-spoken parsers read them: ASCII digits
// with an optional sign, rejected (never truncated) beyond their type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace text_processing::tn::en {

// One or more ASCII digits, no sign; nothing beyond the signed 64-bit range.
std::optional<std::int64_t> parse_digits_i64(std::string_view digits) noexcept;
// An optional leading "+" or "-" followed by one or more ASCII digits.
std::optional<std::int64_t> parse_signed_i64(std::string_view text) noexcept;
// One or more ASCII digits after an optional "+"; nothing beyond 32 bits.
std::optional<std::uint32_t> parse_plus_u32(std::string_view text) noexcept;
bool all_ascii_digits(std::string_view text) noexcept;

}  // namespace text_processing::tn::en
