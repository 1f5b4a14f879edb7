// The words that name a room, suite or flat before its number ("Rm. 214",
// "Suite 410") and how each is said, and how the number is said: the one
// table and rule the written sentence path, the English grammar and the
// speech library's English reader take them from. Header only: the grammar
// builder, a host tool, and the speech library take them without the
// normalisation library.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace text_processing::tn::en::room_words {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> ROOM_WORDS = {{
    {"Room", "Room"},
    {"room", "room"},
    {"Rm", "Room"},
    {"Rm.", "Room"},
    {"Suite", "Suite"},
    {"suite", "suite"},
    {"Ste.", "Suite"},
    {"Ste", "Suite"},
    {"Unit", "Unit"},
    {"unit", "unit"},
    {"Apt.", "apartment"},
    {"Apt", "apartment"},
    {"Flat", "Flat"},
    {"flat", "flat"},
}};

// A room's number as it is said, `number_words` giving the words of a whole
// number: three digits as the first and then the last two as a number, a
// zero between them as "oh" (214 "two fourteen", 305 "three oh five"), four
// as two pairs (1204 "twelve oh four"); round hundreds, and one or two
// digits, as numbers. Nothing for anything but one to four ASCII digits
// without a leading zero.
template <typename NumberWords>
std::optional<std::string> read_room_number(std::string_view digits, NumberWords number_words) {
    if (digits.empty() || digits.size() > 4 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    if (digits.size() < 3 || value % 100 == 0) return std::string(number_words(value));
    const int last = value % 100;
    return std::string(number_words(value / 100)) + (last < 10 ? " oh " : " ") + std::string(number_words(last));
}

}  // namespace text_processing::tn::en::room_words
