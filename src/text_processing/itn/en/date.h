// Spoken English dates written out: quarters (first quarter of twenty twenty
// four as Q1 2024), years with an era (five hundred b c as 500BC), decades
// (nineteen sixties as 1960s), day and month (the fifth of may as 5 may, may
// fifth as may 5), month and year, and bare years (nineteen eighty four as
// 1984). Month words keep the letter case they were written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::date {

// The written date, or nothing.
std::optional<std::string> parse(std::string_view span);
// The word when it is one of the twelve full lower-case month names.
std::optional<std::string> find_month(std::string_view word);
// A spoken year: two thousand [and] n, one thousand n, a century base with
// two digits (twenty twenty four, nineteen oh five) or 100 to 9999 read whole.
std::optional<std::int64_t> parse_year_number(std::string_view text);
// "<ordinal> of <month> [year]" (after "the "), lower-case; the month is
// written as in `written`.
std::optional<std::string> parse_day_of_month(std::string_view text, std::string_view written);
// "<month> <day> [year]" in lower case; the month is written as in `written`.
std::optional<std::string> parse_month_day_year(std::string_view lower, std::string_view written);

}  // namespace text_processing::itn::en::date
