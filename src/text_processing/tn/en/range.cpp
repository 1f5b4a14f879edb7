/*
 * Reads two-ended expressions by splitting at a mark, reading each end with another parser and
 * joining the results with "to", "plus" or "x". The text is first normalised so that en dashes
 * count as hyphens, then tried as "mid-" plus a date, a sum, a product and finally a dash range.
 * Dash ranges go through weekdays, money, times, measures, decades and years before plain numbers.
 * This order decides the reading, since the same digits can suit several parsers, and some
 * branches end the search when they fail.
 */
#include "text_processing/tn/en/range.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/cardinal.h"
#include "text_processing/tn/en/date.h"
#include "text_processing/tn/en/measure.h"
#include "text_processing/tn/en/money.h"
#include "text_processing/tn/en/telephone.h"
#include "text_processing/tn/en/time.h"
#include "text_processing/tn/en/written_number.h"

#include <array>

namespace text_processing::tn::en::range {

namespace {

// Several of these symbols take more than one byte in UTF-8, so they are compared as string
// prefixes and not as single characters.
constexpr std::array<std::string_view, 5> RANGE_CURRENCY_MARKS = {"$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xA9",
                                                                  "\xE2\x82\xAC"};

// Both ends are views into the text that was split, which must outlive them.
struct RangeEnds {
    std::string_view left;
    std::string_view right;
};

// The trimmed texts around the first `mark`; none when either is empty.
std::optional<RangeEnds> split_at(std::string_view text, std::string_view mark) {
    const std::size_t at = text.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    const RangeEnds ends{trim(text.substr(0, at)), trim(text.substr(at + mark.size()))};
    if (ends.left.empty() || ends.right.empty()) return std::nullopt;
    return ends;
}

bool starts_with_currency_mark(std::string_view text) {
    for (std::string_view mark : RANGE_CURRENCY_MARKS) {
        if (text.starts_with(mark)) return true;
    }
    return false;
}

// Accepts a decade with or without a leading apostrophe, such as "1980s" or "'80s".
bool is_decade_text(std::string_view text) {
    if (!text.ends_with('s')) return false;
    std::string_view digits = text.substr(0, text.size() - 1);
    if (digits.starts_with('\'')) digits.remove_prefix(1);
    return all_ascii_digits(digits);
}

using EndParser = std::optional<std::string> (*)(std::string_view);

// Both ends must be readable by the same parser; one failure gives nothing, never half a range.
std::optional<std::string> joined(const RangeEnds& ends, EndParser parse, std::string_view between) {
    const auto left = parse(ends.left);
    if (!left) return std::nullopt;
    const auto right = parse(ends.right);
    if (!right) return std::nullopt;
    return *left + std::string(between) + *right;
}

std::optional<std::string> read_dash(const RangeEnds& ends) {
    // Once both ends carry a currency mark, the money reading is final: if either amount fails, no
    // later reading is tried.
    if (starts_with_currency_mark(ends.left) && starts_with_currency_mark(ends.right)) {
        return joined(ends, money::parse, " to ");
    }
    if (auto times = joined(ends, time::parse, " to ")) return times;
    // "7-9pm": the bare hour shares the right end's a.m. or p.m.
    if (ends.left.size() <= 2 && all_ascii_digits(ends.left) && *parse_plus_u32(ends.left) <= 12) {
        // The right end must hold more than digits, so "7-9" does not become a time by this route.
        // The left hour, at most 12, is read as a plain number.
        if (const auto right = time::parse(ends.right); right && !all_ascii_digits(ends.right)) {
            return *cardinal::parse(ends.left) + " to " + *right;
        }
    }
    // The unit is written once, on the right, so the left end is a bare number: in "5-10 km" the
    // left is "5" and the right "10 km". If the left is no number, the search ends here.
    if (const auto measure = measure::parse(ends.right)) {
        const auto left = cardinal::parse(ends.left);
        if (!left) return std::nullopt;
        return *left + " to " + *measure;
    }
    if (is_decade_text(ends.left) && is_decade_text(ends.right)) return joined(ends, date::parse, " to ");
    // Four digits on the left are taken as a year. A four-digit right end is a year too, as in
    // "2020-2024"; another length is a plain number, so "2020-24" ends in "twenty four".
    if (ends.left.size() == 4 && all_ascii_digits(ends.left) && all_ascii_digits(ends.right)) {
        const std::string left = date::verbalize_year(*parse_plus_u32(ends.left));
        std::optional<std::string> right;
        if (ends.right.size() == 4) {
            right = date::verbalize_year(*parse_plus_u32(ends.right));
        } else {
            right = cardinal::parse(ends.right);
        }
        if (!right) return std::nullopt;
        return left + " to " + *right;
    }
    return joined(ends, cardinal::parse, " to ");
}

// A day of the week as a timetable writes it: "Mon", "Tue.", "Thurs", "Sunday".
std::optional<std::string_view> weekday(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> DAYS = {{
        {"Mon", "Monday"},     {"Tue", "Tuesday"},  {"Tues", "Tuesday"},    {"Wed", "Wednesday"},
        {"Thu", "Thursday"},   {"Thur", "Thursday"}, {"Thurs", "Thursday"}, {"Fri", "Friday"},
        {"Sat", "Saturday"},   {"Sun", "Sunday"},   {"Monday", "Monday"},   {"Tuesday", "Tuesday"},
        {"Wednesday", "Wednesday"}, {"Thursday", "Thursday"}, {"Friday", "Friday"}, {"Saturday", "Saturday"},
        {"Sunday", "Sunday"},  {"Weds", "Wednesday"}}};
    // One full stop is removed before the exact, case-sensitive match, so it is accepted after
    // full names as well as short ones.
    if (text.ends_with('.')) text.remove_suffix(1);
    for (const auto& [written, day] : DAYS) {
        if (text == written) return day;
    }
    return std::nullopt;
}

// "Tue-Sun", "Mon.–Fri.": a range of days.
std::optional<std::string> read_days(const RangeEnds& ends) {
    const auto first = weekday(ends.left);
    const auto last = weekday(ends.right);
    if (!first || !last) return std::nullopt;
    return std::string(*first) + " to " + std::string(*last);
}

// An en dash is the typeset range mark ("2010–2014"); it reads as a hyphen.
std::string with_hyphens(std::string_view text) {
    constexpr std::string_view en_dash = "\xE2\x80\x93";
    std::string result;
    // An en dash advances by its whole byte length and other bytes are copied one at a time, which
    // leaves other UTF-8 characters intact.
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with(en_dash)) {
            result.push_back('-');
            i += en_dash.size();
        } else {
            result.push_back(text[i++]);
        }
    }
    return result;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // This string owns the text that body and the split ends point into, so it has to stay alive
    // until the reading is built.
    const std::string hyphenated = with_hyphens(trim(text));
    const std::string_view body = hyphenated;
    // Tested before the dash split, which would otherwise take "mid" as the left end of a range.
    if (body.size() >= 4 && body.starts_with("mid-")) {
        const auto date = date::parse(body.substr(4));
        if (!date) return std::nullopt;
        return "mid " + *date;
    }
    // A plus sign settles the matter: if either side is no number, the result is nothing.
    if (const auto sum = split_at(body, "+")) return joined(*sum, cardinal::parse, " plus ");
    // Unlike the plus sign, an "x" may simply be a letter in the text, so a failed product goes on
    // to the dash readings.
    if (const auto product = split_at(body, "x")) {
        if (auto reading = joined(*product, cardinal::parse, " x ")) return reading;
    }
    // 555-1234 is a telephone number, not the numbers from 555 to 1234.
    if (telephone::is_north_american_number(body)) return std::nullopt;
    // Splits at the first hyphen, so "1-2-3" has the ends "1" and "2-3". A leading hyphen, as in
    // "-5", leaves the left end empty and gives nothing.
    const auto dash = split_at(body, "-");
    if (!dash) return std::nullopt;
    if (auto days = read_days(*dash)) return days;
    return read_dash(*dash);
}

}  // namespace text_processing::tn::en::range
