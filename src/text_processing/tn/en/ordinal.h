// Written ordinals read aloud: 22nd as "twenty second", 1,000th as "one
// thousandth". A suffix that does not fit the number is read as a word of
// its own after the cardinal (1th reads "one th").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en {

// The ordinal of cardinal words: the last word swapped through the ordinal
// table, else "th" appended (zero becomes zeroth). Blank text comes back as is.
std::string cardinal_to_ordinal(std::string_view words);
// cardinal_to_ordinal(number_to_words(n)).
std::string number_to_ordinal_words(std::int64_t n);

}  // namespace text_processing::tn::en

namespace text_processing::tn::en::ordinal {

// Digits (commas allowed) followed by a lower-case "st", "nd", "rd" or "th";
// nothing for anything else or a number beyond the signed 64-bit range.
std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::ordinal
