// Spoken English number words read as numbers: the plain prose reader, the
// digit-group reader (seven forty seven as 747) and the cardinal parser that
// writes a whole span as digits.
//
//     words_to_number("two hundred and six");          // 206
//     words_to_number("ten and twelve");               // nothing: two numbers
//     words_to_number("nine ninety nine");             // 999, said in groups
//     words_to_number_aviation("nineteen eighty four"); // 1984
//     parse_with_reading("minus twenty one", words_to_number);  // "-21"
//
// Arithmetic is checked: a phrase whose value leaves the signed 128-bit range
// reads as nothing.
#pragma once

#include "text_processing/text_utils.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::itn::en::cardinal {

using Reader = std::optional<int128> (*)(std::string_view phrase);

// Any letter case; "a" is dropped, and so is "and" after "hundred" or a
// larger scale word before a smaller amount ("two thousand and five"); any
// other "and" joins two numbers ("ten and twelve") and gives nothing, as
// does an empty phrase.
std::optional<int128> words_to_number(std::string_view phrase);
std::optional<int128> words_to_number_aviation(std::string_view phrase);
// The plain reader's value when it fits in a signed 64-bit integer.
std::optional<std::int64_t> words_to_int64(std::string_view phrase);
// Only a number said in order, each group below the scale word before it
// ("two million five hundred thousand" as 2500000); nothing for digit words
// in a row ("one two three") and words said side by side ("twenty twenty"),
// which may as well be several numbers.
std::optional<int128> words_to_ordered_number(std::string_view phrase);
// The same for a count said before a scale word that stays a word ("one
// hundred and twenty five" before "thousand" as 125). The count must lie
// below the scale word's value ("two million five hundred" is no count of
// thousands), and an "and" in it must stand where it may in the whole
// number: "ten thousand and twenty" is no count before "thousand".
std::optional<std::int64_t> count_before_scale(std::string_view count, std::string_view scale);
// The prose grammar over lower-case words.
std::optional<int128> grammatical_words_to_number(const std::vector<std::string_view>& words);
// "hundred", "thousand", "million" and the other scale words (lower case).
bool is_scale_word(std::string_view lower_word);
// '0' for "o", "oh" and "zero", '1' to '9' for "one" to "nine".
std::optional<char> single_digit_char(std::string_view word);
// The span written in digits, or nothing. A lone "zero" and a capitalised
// lone "Twelve" come back unchanged (trimmed).
std::optional<std::string> parse_with_reading(std::string_view span, Reader reader);
// Number words said in digit groups written as digits: "three fifteen" as
// 315, "oh five" as 05, "one hundred five" (with a scale word, the prose
// reading) as 105. Nothing for other words or none.
std::optional<std::string> digit_groups(std::span<const std::string_view> words);
// A label such as room, suite, flight, gate, seat or row followed by its
// number said in digit groups: "apartment three oh five" as "apartment 305",
// "flight seven forty seven" as "flight 747"; one letter before or after the
// number joins it in capitals ("gate c nine" as "gate C9", "seat fourteen a"
// as "seat 14A"). The label keeps its case; nothing for a lone "one" after it
// (as often the pronoun) and for anything else.
std::optional<std::string> parse_label_number(std::string_view span);

}  // namespace text_processing::itn::en::cardinal
