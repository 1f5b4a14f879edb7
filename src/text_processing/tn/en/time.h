// Written clock times read aloud: 10:30 as "ten thirty", 3pm as "three PM",
// 9:30 a.m. PST as "nine thirty AM PST", 10:30:15 with hour, minute and
// second words. Hours are read as written, with no 12/24-hour conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::time {

std::optional<std::string> parse(std::string_view text);
// "ten o'clock" (with `oclock`) or "ten", "ten oh five", "ten thirty".
std::string spell_hour_minute(std::uint32_t h, std::uint32_t m, bool oclock);
// Trimmed ASCII digits that fit 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);
// A clock with colons: h:m (o'clock on the hour when `oclock`) or h:m:s.
std::optional<std::string> spell_colon_time(std::string_view clock, bool oclock);
// A time taken, as a race's or a lap's: m:ss in minutes and seconds, h:mm:ss
// in hours, minutes and seconds, where the words say a time was taken ("in
// 24:37", "time of 2:08:44", a unit after it: "58:09 min", "4:12:30 h") or
// the first part cannot be an hour ("47:12"). The unit is not said again.
std::optional<std::string> parse_time_taken(std::string_view text);

}  // namespace text_processing::tn::en::time
