// Spoken decimals written in digits: one point five as 1.5, point five as .5,
// and a number before a closing scale word kept with the word (two million
// as "2 million", the word in the input's letter case).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::decimal {

std::optional<std::string> parse(std::string_view span);
// A lower-case phrase with " point " (or starting with "point "), with an
// optional "minus " or "negative " in front. Every word after the point adds
// its own digits (one point twenty five as 1.205).
std::optional<std::string> parse_point_decimal(std::string_view phrase);

}  // namespace text_processing::itn::en::decimal
