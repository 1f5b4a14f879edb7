// Spoken ordinals written as a number with its English suffix: twenty first
// as 21st, two hundredth as 200th.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::ordinal {

// Nothing unless the last word is an ordinal word and the words before it
// read as a number it may follow (twenty tenth and five first give nothing),
// or when the value leaves the signed 64-bit range.
std::optional<std::string> parse(std::string_view span);
// An ordinal that running text writes in figures: before a noun such as
// floor, place or grade ("third floor" as "3rd floor"), or as the day of a
// month ("the second of May" as "the 2nd of May", a year after it read as
// one). Words keep their case; nothing for anything else.
std::optional<std::string> parse_before_noun_or_month(std::string_view span);

}  // namespace text_processing::itn::en::ordinal
