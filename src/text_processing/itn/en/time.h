// Spoken English clock times written out: two thirty as 02:30, quarter to
// five as 04:45, ten a m as 10:00 a.m., seven in the evening as 07:00 p.m.,
// ten thirty p m e s t as 10:30 p.m. est.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::time {

// The written time, or nothing.
std::optional<std::string> parse(std::string_view span);
// "HH:MM", then " <period>" and " <zone>" when not empty; at least two digits each.
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone);

}  // namespace text_processing::itn::en::time
