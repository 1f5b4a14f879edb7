// Dates in stored records: the internet date-time form in UTC with whole
// seconds, "2026-03-05T14:07:09Z".
//
//   tamo::Date when = std::chrono::system_clock::now();
//   std::string text = tamo::InternetDate::format(when);       // fraction dropped
//   std::optional<tamo::Date> back = tamo::InternetDate::parse(text);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamo {

using Date = std::chrono::system_clock::time_point;

struct InternetDate {
    // UTC, "Z", the fraction of a second cut off (earlier whole second).
    static std::string format(Date date);

    // "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+hh:mm"/"-hh:mm" offset. A
    // fraction of a second, a missing zone, an impossible calendar date, a
    // moment the clock cannot hold (before 1678 or after 2261) or any other
    // deviation gives none.
    static std::optional<Date> parse(std::string_view text);
};

// The whole seconds from `from` to `to` (negative when `to` is earlier),
// counted without overflow for any two dates.
std::int64_t secondsBetween(Date from, Date to);

// The whole minutes from `from` to `to`, their exact difference cut toward
// zero (negative when `to` is earlier), counted without overflow for any
// two dates: 59.9 seconds are 0 minutes, -61 seconds are -1.
std::int64_t wholeMinutesBetween(Date from, Date to);

// `date` moved by `seconds`, held at the ends of the clock's range (and
// unmoved for a time that is not a number).
Date addingSeconds(Date date, double seconds);

}  // namespace tamo
