// Spoken English clock times written out: two thirty as 02:30, quarter to
// five as 04:45, ten a m as 10:00 a.m., seven in the evening as 07:00 p.m.,
// ten thirty p m e s t as 10:30 p.m. est; and ranges of hours before a.m. or
// p.m.: from nine to ten a m as from 09:00 to 10:00 a.m.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::time {

// The written time, or nothing.
std::optional<std::string> parse(std::string_view span);
// `parse` for a span of running text: minutes to the hour said without a.m.,
// p.m. or a zone ("ten to five") are a time only after at, until or till,
// or before a word such as tomorrow or sharp, which stay in the
// text ("at 04:50"); elsewhere they are left to the count readers ("five to
// ten minutes"). After at, until or till an hour from ten to twelve with its
// minutes is a time as well ("at ten thirty" as "at 10:30").
std::optional<std::string> parse_in_running_text(std::string_view span);
// A range of clock times that ends in a.m., p.m. or a zone: "[from] A to B
// <period>" or "[between] A and B <period>", each side an hour or an hour
// and minutes, written "[from] 09:00 to 10:00 a.m.". Without "from" or "between"
// a count of minutes a clock is read by ("ten to five p m") is left to
// `parse`. Nothing for anything else.
std::optional<std::string> parse_range(std::string_view span);
// "HH:MM", both zero-padded to two digits; then " <period>" and " <zone>"
// when not empty.
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone);

}  // namespace text_processing::itn::en::time
