// Written fractions and mixed numbers read aloud: 3/4 as "three quarters",
// 1 1/2 as "one and a half", 7/100 as "seven one hundredths".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::fraction {

// A fraction, or a whole number, a space and a fraction. One space on either
// side of a slash is dropped.
std::optional<std::string> parse(std::string_view text);
// One fraction N/D with optional signs; a denominator may carry an ordinal
// suffix (1/4th). `in_mixed_number` reads one half as "a half".
std::optional<std::string> parse_simple(std::string_view text, bool in_mixed_number);

}  // namespace text_processing::tn::en::fraction
