// Written dates read aloud: Jan 5, 2024 as "january fifth, twenty twenty
// four", 25/12/2024 as "the twenty fifth of december twenty twenty four",
// 1980s as "nineteen eighties", 3Q 24 as "the third quarter of twenty four",
// 500 BC as "five hundred BC", and bare years such as 1984.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::date {

std::optional<std::string> parse(std::string_view text);
// A slash date without a year after a word that makes it a date: on, by,
// until, from, before, after, since, due or a weekday ("on 1/31" as "on
// january thirty first", "Fri 3/14" as "Friday march fourteenth", "by
// 31/1" as "by the thirty first of january"). After any word but on, due or
// a weekday one side must pass twelve ("by 1/4" is a fraction); without
// such a word "3/4" is a fraction.
std::optional<std::string> parse_slash_date_after_cue(std::string_view text);
// A date with a month name, day and month in either order, optional
// four-digit year: "Jan 5", "5 March 2024", "March 5, 2024".
std::optional<std::string> parse_word_date(std::string_view text);
// "Jan", "sept.", "March" to the month name.
std::optional<std::string> parse_month(std::string_view text);
// 1 to 31, ordinal endings allowed: "5th", "05", "21st".
std::optional<std::uint32_t> parse_day(std::string_view text);
// Two digits ("05" digit by digit) or four digits read as a year.
std::optional<std::string> parse_year_field(std::string_view text);
// Years grouped as spoken: 1905 "nineteen oh five", 2005 "two thousand five",
// 2010 "twenty ten", 1900 "nineteen hundred".
std::string verbalize_year(std::uint32_t year);
// "first" to "thirty first" for 1 to 31; other numbers get "th".
std::string ordinal_word(std::uint32_t n);
std::optional<std::string> month_num_name(std::uint32_t n);
// "eighty" to "eighties", "hundred" to "hundreds"; nothing for other words.
std::optional<std::string> pluralize_decade_word(std::string_view word);
// The date words, then the year after ", " (with `comma`) or " ".
std::string with_year(std::string_view date, const std::optional<std::string>& year, bool comma);

}  // namespace text_processing::tn::en::date
