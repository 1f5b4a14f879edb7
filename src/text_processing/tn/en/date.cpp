/*
 * Turns one written date into spoken words by trying readers of single shapes in turn: decade,
 * worded date, three-part numeric date, quarter, era and bare year. Each reader accepts the whole
 * text or returns nothing, so that the next can try. They share small parsers for month, day and
 * year, which bound the values before the name tables are indexed. A slash pair without a year,
 * which may be a fraction, has its own entry point: it needs a cue word before the pair and lets a
 * following time settle doubtful cases. The general parser never calls it.
 */
#include "text_processing/tn/en/date.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/time.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>
#include <vector>

namespace text_processing::tn::en::date {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

// Keys are lowercase and carry no dot, because parse_month lowers the text and strips trailing
// dots before it compares. A form added with a capital or a final dot would never match.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 25> MONTH_FORMS = {{
    {"jan", 1}, {"january", 1}, {"feb", 2}, {"february", 2}, {"mar", 3}, {"march", 3}, {"apr", 4},
    {"april", 4}, {"may", 5}, {"jun", 6}, {"june", 6}, {"jul", 7}, {"july", 7}, {"aug", 8},
    {"august", 8}, {"sep", 9}, {"sept", 9}, {"september", 9}, {"oct", 10}, {"october", 10},
    {"nov", 11}, {"november", 11}, {"dec", 12}, {"december", 12},
}};

// Number n sits at index n - 1. The quarters take their ordinals from here too, through
// ordinal_word.
constexpr std::array<std::string_view, 31> DAY_ORDINALS = {
    "first",         "second",        "third",        "fourth",        "fifth",        "sixth",
    "seventh",       "eighth",        "ninth",        "tenth",         "eleventh",     "twelfth",
    "thirteenth",    "fourteenth",    "fifteenth",    "sixteenth",     "seventeenth",  "eighteenth",
    "nineteenth",    "twentieth",     "twenty first", "twenty second", "twenty third", "twenty fourth",
    "twenty fifth",  "twenty sixth",  "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first",
};

// Keyed by the last word of a year's reading, which is why "hundred" and "thousand" stand beside
// the tens: 1900s ends in "hundreds", 2000s in "thousands".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DECADE_PLURALS = {{
    {"ten", "tens"}, {"twenty", "twenties"}, {"thirty", "thirties"}, {"forty", "forties"},
    {"fifty", "fifties"}, {"sixty", "sixties"}, {"seventy", "seventies"}, {"eighty", "eighties"},
    {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"},
}};

std::string w(std::uint32_t n) { return number_to_words(static_cast<std::int64_t>(n)); }

std::string_view strip_trailing_dots(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

std::string replace_chars(std::string_view text, std::string_view from, char to) {
    std::string result(text);
    std::replace_if(result.begin(), result.end(), [&](char c) { return from.find(c) != std::string_view::npos; }, to);
    return result;
}

// Joins the first count words only. The index is not checked, so count must not exceed
// words.size().
std::string join_words(const std::vector<std::string_view>& words, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) result.push_back(' ');
        result.append(words[i]);
    }
    return result;
}

std::optional<std::string> read_four_digit_decade(std::uint32_t value) {
    if (value < 1000 || value % 10 != 0) return std::nullopt;
    // Held in a named string because the pieces below are views into it. For 1980 it is "nineteen
    // eighty", and only the last piece turns plural: "nineteen eighties".
    const std::string words = verbalize_year(value);
    const std::vector<std::string_view> pieces = split_words(words);
    const auto plural = pluralize_decade_word(pieces.back());
    if (!plural) return std::nullopt;
    if (pieces.size() == 1) return plural;
    return join_words(pieces, pieces.size() - 1) + " " + *plural;
}

std::optional<std::string> read_decade(std::string_view text) {
    std::string work(text);
    // A detached ending, "1980 s", is closed up to "1980s" first, so the checks below deal with
    // one form.
    if (work.size() >= 2 && work.ends_with(" s")) work = work.substr(0, work.size() - 2) + "s";
    if (work.size() <= 1 || work.back() != 's') return std::nullopt;
    std::string_view rest = std::string_view(work).substr(0, work.size() - 1);
    if (rest.starts_with('\'')) rest.remove_prefix(1);
    if (!all_ascii_digits(rest)) return std::nullopt;
    const auto value = parse_plus_u32(rest);
    if (!value) return std::nullopt;
    // Four digits take the year reading, two digits the plain number, so "'80s" gives "eighties".
    // "85s" is no multiple of ten, and "00s" fails because the word for 0 has no entry among the
    // plurals.
    if (rest.size() == 4) return read_four_digit_decade(*value);
    if (rest.size() == 2 && *value % 10 == 0) return pluralize_decade_word(w(*value));
    return std::nullopt;
}

// Drops the written article and keeps the result only if the day-first reading supplies its own:
// "the 5 March" gives "the fifth of march", while "the March 5" gives nothing.
std::optional<std::string> read_with_article(std::string_view text) {
    if (text.size() < 4 || !text.starts_with("the ")) return std::nullopt;
    auto result = parse_word_date(text.substr(4));
    if (result && result->starts_with("the ")) return result;
    return std::nullopt;
}

char numeric_separator(std::string_view text) {
    for (char separator : {'/', '-', '.'}) {
        // Exactly two of the same separator are needed to cut the text into three fields, so "3/4"
        // and the mixed "3/4-2024" are no numeric dates.
        if (std::count(text.begin(), text.end(), separator) == 2) return separator;
    }
    return '\0';
}

std::optional<std::string> read_numeric(std::string_view text) {
    const char separator = numeric_separator(text);
    if (separator == '\0') return std::nullopt;
    const std::size_t first_cut = text.find(separator);
    const std::size_t second_cut = text.find(separator, first_cut + 1);
    const std::string_view a = trim(text.substr(0, first_cut));
    const std::string_view b = trim(text.substr(first_cut + 1, second_cut - first_cut - 1));
    const std::string_view c = trim(text.substr(second_cut + 1));
    // A month name settles the order of the fields. Unlike parse_word_date, this path takes a
    // two-digit year: "Mar-5-20" is turned down there and read here as "march fifth twenty".
    if (const auto month = parse_month(a)) {
        const auto day = parse_day(b);
        const auto year = parse_year_field(c);
        if (!day || !year) return std::nullopt;
        return *month + " " + ordinal_word(*day) + " " + *year;
    }
    // Four characters in front mean year, month, day: "2024-03-05" gives "march fifth twenty
    // twenty four". The month's range is checked before its name is dereferenced.
    if (a.size() == 4) {
        const auto year = parse_plus_u32(a);
        const auto month = parse_plus_u32(b);
        const auto day = parse_day(c);
        if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
        return *month_num_name(*month) + " " + ordinal_word(*day) + " " + verbalize_year(*year);
    }
    const auto year = parse_year_field(c);
    const auto first = parse_plus_u32(a);
    const auto second = parse_plus_u32(b);
    if (!year || !first || !second) return std::nullopt;
    // Day first applies only when the first number cannot be a month: "31/1/2024" gives "the
    // thirty first of january twenty twenty four", but "3/4/2024" falls to the month-first case as
    // "march fourth". "13/13/2024" fits neither and gives nothing.
    if (*first >= 13 && *first <= 31 && *second >= 1 && *second <= 12) {
        return "the " + ordinal_word(*first) + " of " + *month_num_name(*second) + " " + *year;
    }
    if (*first >= 1 && *first <= 12 && *second >= 1 && *second <= 31) {
        return *month_num_name(*first) + " " + ordinal_word(*second) + " " + *year;
    }
    return std::nullopt;
}

std::optional<std::string> read_quarter(std::string_view text) {
    const std::size_t q = text.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    // The quarter's number stands before the letter: "3Q2024" gives "the third quarter of twenty
    // twenty four".
    const auto quarter = parse_plus_u32(trim(text.substr(0, q)));
    const std::string_view digits = trim(text.substr(q + 1));
    if (!quarter || *quarter < 1 || *quarter > 4) return std::nullopt;
    if ((digits.size() != 2 && digits.size() != 4) || !all_ascii_digits(digits)) return std::nullopt;
    return "the " + ordinal_word(*quarter) + " quarter of " + verbalize_year(*parse_plus_u32(digits));
}

std::optional<std::string> read_era(std::string_view text) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string era;
    // Dots are dropped and letters raised before the comparison, so "b.c." and "BC" are equal. The
    // era stays in capitals in the result: "44 b.c." gives "forty four BC".
    for (char ch : trim(text.substr(space + 1))) {
        if (ch == '.') continue;
        era.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
    }
    if (era != "AD" && era != "BC") return std::nullopt;
    const std::string_view number = trim(text.substr(0, space));
    if (!all_ascii_digits(number)) return std::nullopt;
    const auto year = parse_plus_u32(number);
    if (!year) return std::nullopt;
    return verbalize_year(*year) + " " + era;
}

std::optional<std::string> read_bare_year(std::string_view text) {
    if (text.size() != 4 || !all_ascii_digits(text)) return std::nullopt;
    const std::uint32_t year = *parse_plus_u32(text);
    // Four bare digits are taken for a year only from 1000 to 2099, and round hundreds are
    // refused: "1985" is read, "1900" and "2000" are not.
    if (year < 1000 || year > 2099 || year % 100 == 0) return std::nullopt;
    return verbalize_year(year);
}

}  // namespace

// Splits the year into hundreds and the last two digits. Below 1000, 905 gives "nine oh five" and
// 900 "nine hundred"; a year under 100 is read as a plain number.
std::string verbalize_year(std::uint32_t year) {
    if (year == 0) return "zero";
    if (year < 100) return w(year);
    if (year < 1000) {
        const std::uint32_t d = year % 100;
        if (d == 0) return w(year / 100) + " hundred";
        if (d <= 9) return w(year / 100) + " oh " + w(d);
        return w(year / 100) + " " + w(d);
    }
    const std::uint32_t b = year % 100;
    // Must come before the next line, which would turn 2005 into "twenty oh five" instead of "two
    // thousand five". 1905 does take the "oh", and 2010 goes on to become "twenty ten".
    if (b >= 1 && b <= 9 && year >= 2000 && year <= 2099) return "two thousand " + w(b);
    if (b != 0) return w(year / 100) + (b <= 9 ? " oh " : " ") + w(b);
    // Only round hundreds get this far: 1900 gives "nineteen hundred", while 2000 passes on to
    // "two thousand".
    if (year % 1000 != 0) return w(year / 100) + " hundred";
    return w(year / 1000) + " thousand";
}

// Callers in this file bound n to 1 through 31 beforehand, so their words come from the table.
std::string ordinal_word(std::uint32_t n) {
    if (n >= 1 && n <= 31) return std::string(DAY_ORDINALS[n - 1]);
    return w(n) + "th";
}

// Returns nothing outside 1 to 12; callers that dereference the result directly must check the
// range first.
std::optional<std::string> month_num_name(std::uint32_t n) {
    if (n < 1 || n > 12) return std::nullopt;
    return std::string(MONTH_NAMES[n - 1]);
}

std::optional<std::string> pluralize_decade_word(std::string_view word) {
    for (const auto& [single, plural] : DECADE_PLURALS) {
        if (word == single) return std::string(plural);
    }
    return std::nullopt;
}

// Matches a whole form, not a prefix: "Sept." becomes "sept" and gives "september", but "Septem"
// gives nothing. The result is the full name whichever form was written.
std::optional<std::string> parse_month(std::string_view text) {
    const std::string lowered = lowercase(strip_trailing_dots(trim(text)));
    for (const auto& [form, month] : MONTH_FORMS) {
        if (lowered == form) return month_num_name(month);
    }
    return std::nullopt;
}

// The ordinal ending is optional and is not compared with the number, so "3", "3rd" and "3th" all
// give 3. Endings match in lowercase only. The upper bound is 31 whatever the month.
std::optional<std::uint32_t> parse_day(std::string_view text) {
    std::string_view rest = trim(text);
    for (std::string_view ending : {"st", "nd", "rd", "th"}) {
        while (rest.ends_with(ending)) rest.remove_suffix(ending.size());
    }
    if (!all_ascii_digits(rest)) return std::nullopt;
    const auto day = parse_plus_u32(rest);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::optional<std::string> parse_year_field(std::string_view text) {
    if (!all_ascii_digits(text)) return std::nullopt;
    // A leading zero is spelled digit by digit, since the plain number would lose it: "05" against
    // "24" as "twenty four". Lengths other than two and four give nothing.
    if (text.size() == 2) return text.front() == '0' ? spell_digits(text) : w(*parse_plus_u32(text));
    if (text.size() == 4) return verbalize_year(*parse_plus_u32(text));
    return std::nullopt;
}

// The comma matters only when a year follows; without one the date comes back unchanged.
std::string with_year(std::string_view date, const std::optional<std::string>& year, bool comma) {
    if (!year) return std::string(date);
    return std::string(date) + (comma ? ", " : " ") + *year;
}

std::optional<std::string> parse_word_date(std::string_view text) {
    // Commas and hyphens become spaces, so "March 5, 2024", "March-5-2024" and "5-March-2024" all
    // split into three tokens. The tokens are views into this string, which has to outlive them.
    const std::string spaced = replace_chars(text, ",-", ' ');
    const std::vector<std::string_view> tokens = split_words(spaced);
    if (tokens.size() != 2 && tokens.size() != 3) return std::nullopt;
    std::optional<std::string> year;
    if (tokens.size() == 3) {
        const std::string_view digits = strip_trailing_dots(trim(tokens[2]));
        if (digits.size() != 4 || !all_ascii_digits(digits)) return std::nullopt;
        year = verbalize_year(*parse_plus_u32(digits));
    }
    // Looked up in the original text, because the spaced copy has no commas left. "March 5, 2024"
    // gives "march fifth, twenty twenty four".
    const bool comma = text.find(',') != std::string_view::npos;
    if (const auto month = parse_month(tokens[0])) {
        const auto day = parse_day(tokens[1]);
        if (!day) return std::nullopt;
        return with_year(*month + " " + ordinal_word(*day), year, comma);
    }
    const auto day = parse_day(tokens[0]);
    const auto month = parse_month(tokens[1]);
    if (!day || !month) return std::nullopt;
    return with_year("the " + ordinal_word(*day) + " of " + *month, year, comma);
}

namespace {

// A slash date without a year: month first ("1/31" as "january thirty
// first"), or day first when the first number cannot be a month ("31/1").
std::optional<std::string> read_day_and_month(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view a = text.substr(0, slash);
    const std::string_view b = text.substr(slash + 1);
    // Lets only short runs of digits through, which is why the parses below are dereferenced
    // untested. The two-character limit turns away "1/2024".
    if (a.size() > 2 || b.size() > 2 || !all_ascii_digits(a) || !all_ascii_digits(b)) return std::nullopt;
    const std::uint32_t first = *parse_plus_u32(a);
    const std::uint32_t second = *parse_plus_u32(b);
    if (first >= 1 && first <= 12 && second >= 1 && second <= 31) {
        return *month_num_name(first) + " " + ordinal_word(second);
    }
    if (first >= 13 && first <= 31 && second >= 1 && second <= 12) {
        return "the " + ordinal_word(first) + " of " + *month_num_name(second);
    }
    return std::nullopt;
}

// A word before a slash date that makes it one, as it is read: "on", "by",
// "until" and the like as written, a weekday by its full name.
std::optional<std::string> date_cue_reading(std::string_view word) {
    static constexpr std::array<std::string_view, 14> PREPOSITIONS = {
        "on", "On", "by", "By", "until", "Until", "till", "from", "From", "before", "after", "since", "due", "Due"};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> WEEKDAYS = {{
        {"Mon", "Monday"},   {"Tue", "Tuesday"},   {"Tues", "Tuesday"},   {"Wed", "Wednesday"},
        {"Thu", "Thursday"}, {"Thur", "Thursday"}, {"Thurs", "Thursday"}, {"Fri", "Friday"},
        {"Sat", "Saturday"}, {"Sun", "Sunday"},    {"Monday", "Monday"},  {"Tuesday", "Tuesday"},
        {"Wednesday", "Wednesday"}, {"Thursday", "Thursday"}, {"Friday", "Friday"}, {"Saturday", "Saturday"},
        {"Sunday", "Sunday"}}};
    // Prepositions are compared before punctuation is stripped, so "on," is no cue while "Fri,"
    // is.
    if (std::find(PREPOSITIONS.begin(), PREPOSITIONS.end(), word) != PREPOSITIONS.end()) return std::string(word);
    // The comma goes before the dot, so that "Fri.," comes down to "Fri". Weekdays need their
    // capital: "sat" and "sun" are no cues.
    if (word.ends_with(',')) word.remove_suffix(1);
    if (word.ends_with('.')) word.remove_suffix(1);
    for (const auto& [written, day] : WEEKDAYS) {
        if (word == written) return std::string(day);
    }
    return std::nullopt;
}

// "1/4", "2/3", "3/8": a proper fraction in lowest terms over halves,
// thirds, quarters, eighths or sixteenths, as shares are written.
bool looks_like_share(std::string_view numbers) {
    const std::size_t slash = numbers.find('/');
    // Dereferenced without a test: the caller must already have had the pair accepted by
    // read_day_and_month. 3/4 passes as a share, 2/4 does not because it reduces, and 1/5 does not
    // because 5 is not listed.
    const std::uint32_t numerator = *parse_plus_u32(numbers.substr(0, slash));
    const std::uint32_t denominator = *parse_plus_u32(numbers.substr(slash + 1));
    static constexpr std::array<std::uint32_t, 5> DENOMINATORS = {2, 3, 4, 8, 16};
    return numerator >= 1 && numerator < denominator && std::gcd(numerator, denominator) == 1 &&
           std::find(DENOMINATORS.begin(), DENOMINATORS.end(), denominator) != DENOMINATORS.end();
}

// "on" names no date by itself ("on 1/4 of the plots"): after it a pair
// shaped like a share stays a fraction; "due on" and "due" do make a date.
bool is_firm_date_cue(std::string_view word, std::string_view numbers) {
    if (word == "on" || word == "On") return !looks_like_share(numbers);
    // Among the cues with a capital, By, Until and From are excluded by name and On was handled
    // above, so apart from "Due" the weekdays remain. Lowercase "till", "before", "after" and
    // "since" are never firm.
    return word == "due" || word == "Due" ||
           (date_cue_reading(word) && word.front() >= 'A' && word.front() <= 'Z' && word != "By" && word != "Until" &&
            word != "From");
}

// Relies on a pair already checked by read_day_and_month, as looks_like_share does.
bool passes_twelve(std::string_view numbers) {
    const std::size_t slash = numbers.find('/');
    return *parse_plus_u32(numbers.substr(0, slash)) > 12 || *parse_plus_u32(numbers.substr(slash + 1)) > 12;
}

}  // namespace

namespace {

// "on 3/4 at noon", "by 7/5 at 5 pm": a time after the pair makes it a date
// after any cue. Gives the time's words, or nothing.
std::optional<std::string> time_after_pair(std::string_view text) {
    if (text == "noon" || text == "midnight") return std::string(text);
    return text_processing::tn::en::time::parse(text);
}

}  // namespace

namespace {

// "on 3/4", "due on 3/4", "Friday, 3/4": a slash pair after its cue read as
// a date, or nothing. Before a time any one word of the cues makes a date;
// else "due on" may stand before the pair too, and a cue that is no firm one
// needs a side past twelve.
std::optional<std::string> read_pair_after_cue(std::string_view body, bool time_follows) {
    // The last space divides the pair from its cue, so a pair with nothing before it gives
    // nothing.
    const std::size_t space = body.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view cue = trim(body.substr(0, space));
    // "due on 3/4": the deadline's word before "on" makes the pair a date.
    std::string_view due;
    if (const std::size_t inner = cue.find(' '); inner != std::string_view::npos) {
        if (time_follows) return std::nullopt;
        due = cue.substr(0, inner);
        cue = trim(cue.substr(inner + 1));
        if ((due != "due" && due != "Due") || (cue != "on" && cue != "On")) return std::nullopt;
    }
    const auto cue_reading = date_cue_reading(cue);
    if (!cue_reading) return std::nullopt;
    const std::string_view numbers = body.substr(space + 1);
    // Has to run before the checks below, since they dereference both numbers without testing
    // them.
    const auto date = read_day_and_month(numbers);
    if (!date) return std::nullopt;
    // "increase by 1/4", "from 3/4 to 1/2 cup": after any cue but "due", a
    // weekday, or "on" before a pair that is no share, a slash pair is a date
    // only when one side passes twelve.
    if (!time_follows && due.empty() && !is_firm_date_cue(cue, numbers) && !passes_twelve(numbers)) {
        return std::nullopt;
    }
    const std::string before = due.empty() ? "" : std::string(due) + " ";
    // The cue's reading has lost its comma, so the written cue is asked for it: "Friday, 3/4"
    // gives "Friday, march fourth".
    return before + *cue_reading + (cue.ends_with(',') ? ", " : " ") + *date;
}

}  // namespace

std::optional<std::string> parse_slash_date_after_cue(std::string_view text) {
    const std::string_view whole = trim(text);
    const std::size_t at = whole.find(" at ");
    if (at == std::string_view::npos) return read_pair_after_cue(whole, false);
    const auto time = time_after_pair(trim(whole.substr(at + 4)));
    // Once " at " is present, what follows must read as a time; otherwise the whole text is
    // refused, with no second try without the time.
    if (!time) return std::nullopt;
    // The time lifts the share and past-twelve tests: "on 3/4 at noon" gives "on march fourth at
    // noon", though "on 3/4" alone gives nothing.
    const auto date = read_pair_after_cue(whole.substr(0, at), true);
    if (!date) return std::nullopt;
    return *date + " at " + *time;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    // The first reader with an answer wins. A new reader placed early must refuse the shapes of
    // those after it, or it will hide them.
    if (auto reading = read_decade(body)) return reading;
    if (auto reading = read_with_article(body)) return reading;
    if (auto reading = parse_word_date(body)) return reading;
    if (auto reading = read_numeric(body)) return reading;
    if (auto reading = read_quarter(body)) return reading;
    if (auto reading = read_era(body)) return reading;
    return read_bare_year(body);
}

}  // namespace text_processing::tn::en::date
