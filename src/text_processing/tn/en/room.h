// A room, suite or flat and its number read aloud, in sentences only: "Rm.
// 214" as "Room two fourteen", "Room 305" as "Room three oh five", "Suite
// 12a" as "Suite twelve A". Three digits are said as the first and then the
// last two as a number (a zero between them as "oh"), four as two pairs
// (1204 "twelve oh four"); round hundreds, and one or two digits, as numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::room {

// The room word, one space and the number (with one letter after it, if any).
std::optional<std::string> parse(std::string_view text);

}  // namespace text_processing::tn::en::room
