// The library's text conventions in one place: UTF-8 decoding that never
// fails, trimming of Unicode White_Space, full lower-casing, whitespace word
// splitting, and the 128-bit number arithmetic the number readers share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing {

using int128 = __int128;
using uint128 = unsigned __int128;

// The scalar starting at `pos`, advancing `pos` past it. A byte that does not
// start a well-formed sequence reads as U+FFFD and advances by one.
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept;
// The last scalar of `text` (U+FFFD when its tail is ill-formed); none for an
// empty text.
std::optional<char32_t> last_scalar(std::string_view text) noexcept;

bool is_white_space(char32_t scalar) noexcept;

// `text` without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text) noexcept;
// Full Unicode lower-case mapping (ASCII text takes a quick path).
std::string lowercase(std::string_view text);
// ASCII letters compared without case; every other byte exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
// One or more of a-z and nothing else.
bool is_lower_ascii_word(std::string_view text) noexcept;
// The pieces of `text` between runs of Unicode White_Space.
std::vector<std::string_view> split_words(std::string_view text);
std::size_t count_words(std::string_view text) noexcept;

// Checked arithmetic on non-negative values: false instead of overflow.
bool add_checked(int128 a, int128 b, int128& result) noexcept;
bool multiply_checked(int128 a, int128 b, int128& result) noexcept;
// Decimal digits ("007" reads as 7); none when the value leaves the signed
// 128-bit range or a character is no ASCII digit.
std::optional<int128> parse_decimal(std::string_view digits) noexcept;
std::optional<uint128> parse_decimal_unsigned(std::string_view digits) noexcept;
std::string to_decimal(int128 value);
std::string to_decimal(uint128 value);

}  // namespace text_processing
