// Spoken fractions written as numerator/denominator: one third as 1/3,
// three quarters as 3/4, seven hundredths as 7/100; a mixed number with its
// whole number before the fraction, one and a half as 1 1/2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::fraction {

// A number phrase and one denominator word. A singular denominator needs the
// numerator 1; hundredth and the larger stems are denominators only in the
// plural; a numerator below 1 gives nothing. A whole number, "and" and a
// fraction below one ("a half", "three quarters") give "W N/D".
std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::itn::en::fraction
