// Spoken fractions written as numerator/denominator: one third as 1/3,
// three quarters as 3/4, seven hundredths as 7/100.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::fraction {

// A number phrase and one denominator word. A singular denominator needs the
// numerator 1; hundredth and the larger stems are denominators only in the
// plural; a numerator below 1 gives nothing, and so does a numerator phrase
// holding "and": a whole number before a fraction (one and a half) is not
// read here.
std::optional<std::string> parse(std::string_view text);

// A whole number, "and" and a fraction, as running text writes them: the
// whole number in digits, the fraction as `parse` writes it or, for "a" or
// "an" and a singular denominator, as said: "one and a half" as
// "1 and a half", "ten and three quarters" as "10 and 3/4". The two are not
// joined into one number. Nothing for anything else.
std::optional<std::string> parse_whole_before_fraction(std::string_view span);

}  // namespace text_processing::itn::en::fraction
