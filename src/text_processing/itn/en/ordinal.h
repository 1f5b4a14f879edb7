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

}  // namespace text_processing::itn::en::ordinal
