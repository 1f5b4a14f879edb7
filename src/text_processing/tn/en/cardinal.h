// The written-to-spoken cardinal parser: one written whole number such as
// 1,234 or -5 read aloud ("one thousand two hundred and thirty four").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::cardinal {

// Digits and commas with an optional leading "-". Up to four digits without a
// leading zero read as a number; longer runs, or a leading zero, digit by digit
// unless the text is negative or holds a comma. Nothing for anything else and
// for values of 2×10^21 and above, which have no words.
std::optional<std::string> parse(std::string_view text);
// The number sign before a whole number reads "number": "#5" as "number
// five". Nothing for anything else.
std::optional<std::string> parse_number_sign(std::string_view text);

}  // namespace text_processing::tn::en::cardinal
