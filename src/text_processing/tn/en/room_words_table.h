// The words that name a room, suite or flat before its number ("Rm. 214",
// "Suite 410") and how each is said: the one table the written sentence path
// and the English grammar read them from. Header only: the grammar builder, a
// host tool, takes the table without the library.
#pragma once

#include <array>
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

}  // namespace text_processing::tn::en::room_words
