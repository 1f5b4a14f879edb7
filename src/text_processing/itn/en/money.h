// Spoken amounts of money written with their symbols: twelve hundred dollars
// as $1200, five dollars and five cents as $5.05, fifty cents as $0.50, two
// million dollars as "$2 million", five million won as "₩5 million".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::money {

// Cent counts must lie in 0 to 99 and every amount in the signed 64-bit
// range; anything else gives nothing.
std::optional<std::string> parse(std::string_view text);
// The amount before a dollar word: twelve hundred as 1200, five twenty five
// as 525, else the plain reading.
std::optional<std::int64_t> parse_money_number(std::string_view text);
// The digit words after "point" ("o", "oh", "zero" to "nine") as digits; no
// words give ""; any other word gives nothing.
std::optional<std::string> parse_decimal_digits(std::string_view text);

}  // namespace text_processing::itn::en::money
