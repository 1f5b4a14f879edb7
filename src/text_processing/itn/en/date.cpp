/*
 * Turns a spoken English date into its written form by trying a fixed chain of readers on a
 * trimmed, lower-case copy of the span; the first one that gives a result wins, so their order
 * decides ambiguous phrases. The written text travels beside the lower-case copy only so that a
 * month keeps its letter case. Readers that expect a year after a month, day or quarter pass the
 * remaining words to parse_year_number, and bare_year does so once the phrase has the shape of a
 * year. An empty optional means "not this kind of date" throughout, and nothing is kept between
 * calls except constant tables.
 */
#include "text_processing/itn/en/date.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/ordinal.h"
#include "text_processing/itn/en/word_table.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace text_processing::itn::en::date {

namespace {

using Words = std::vector<std::string_view>;

// The reader's value as a signed 64-bit number: its low 64 bits.
std::optional<std::int64_t> date_number(std::string_view phrase) {
    const auto value = cardinal::words_to_number(phrase);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<uint128>(*value)));
}

// a + b wrapping around the 64-bit range instead of overflowing.
std::int64_t date_wrapping_add(std::int64_t a, std::int64_t b) {
    // Unsigned addition wraps by definition, whereas overflow of the signed type would be
    // undefined behaviour.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Both bounds are included, and an empty value is in no range, so callers can pass a failed
// reading straight in and dereference it after a true result.
bool date_in(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
    return value && *value >= low && *value <= high;
}

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test has to come first: for a shorter text the subtraction would wrap to a huge
    // position and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

template <std::size_t N>
bool date_word_in(std::string_view word, const std::array<std::string_view, N>& set) {
    for (const auto member : set) {
        if (word == member) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 10> DATE_TEENS = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                                "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> DATE_TENS = {"twenty", "thirty",  "forty",  "fifty",
                                                               "sixty",  "seventy", "eighty", "ninety"};
// "twenty" is left out because bare_year has a separate rule for it, narrower in the two-word
// case.
constexpr std::array<std::string_view, 9> DATE_CENTURIES = {
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

std::optional<std::int64_t> year_base(std::string_view word) {
    // The first half of a year said in pairs, already multiplied by 100, so that only the last two
    // digits remain to be added: "nineteen" gives 1900 and "eighty four" adds 84.
    static const WordTable<std::int64_t> BASES = {
        {"eleven", 1100},  {"twelve", 1200},    {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
        {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000},
    };
    return find_word(BASES, word);
}

// A year said whole ("eleven hundred") or digit by digit ("one nine eight
// four"). A year said in pairs starts with a year base, which the year
// reader takes first: "ten ten" is no year.
bool whole_year_words(const Words& words) {
    if (cardinal::words_to_ordered_number(join_words(words, 0, words.size()))) return true;
    // all_of is true for an empty list, so the size test keeps an empty phrase from passing as a
    // digit-by-digit year.
    return words.size() > 1 && std::all_of(words.begin(), words.end(), [](std::string_view word) {
               return cardinal::single_digit_char(word).has_value();
           });
}

// The digits of an ordinal reading: 21st gives 21.
std::optional<std::string> ordinal_day(std::string_view phrase) {
    const auto ordinal = ordinal::parse(phrase);
    if (!ordinal) return std::nullopt;
    std::string digits;
    for (const char c : *ordinal) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

// The first word of the written text (the lower text has as many words).
std::string first_written_word(std::string_view written, std::string_view fallback) {
    const Words words = split_words(written);
    return std::string(words.empty() ? fallback : words.front());
}

// The first written word whose lower-case form is `month`, else `month`.
std::string written_month(std::string_view written, std::string_view month) {
    for (const auto word : split_words(written)) {
        if (lowercase(word) == month) return std::string(word);
    }
    return std::string(month);
}

std::optional<std::string> quarter(std::string_view lower) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> QUARTERS = {{
        {"first quarter of ", "Q1"},
        {"second quarter of ", "Q2"},
        {"third quarter of ", "Q3"},
        {"fourth quarter of ", "Q4"},
    }};
    // The shortest prefix below, "first quarter of ", has 17 characters, so nothing this short can
    // match.
    if (lower.size() <= 16) return std::nullopt;
    for (const auto& [prefix, label] : QUARTERS) {
        if (!starts_with(lower, prefix)) continue;
        // "first quarter of twenty twenty four" leaves "twenty twenty four", read as 2024, and
        // gives "Q1 2024".
        const auto year = parse_year_number(lower.substr(prefix.size()));
        if (year) return std::string(label) + " " + std::to_string(*year);
    }
    return std::nullopt;
}

std::optional<std::string> era(std::string_view lower) {
    // The leading space makes the era a word of its own, so a word that merely ends in "ad" does
    // not match.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> ERAS = {{
        {" b c", "BC"},
        {" bc", "BC"},
        {" a d", "AD"},
        {" ad", "AD"},
    }};
    for (const auto& [suffix, written] : ERAS) {
        if (!ends_with(lower, suffix)) continue;
        const std::string_view value_text = lower.substr(0, lower.size() - suffix.size());
        const Words words = split_words(value_text);
        std::optional<std::int64_t> value;
        if (words.size() >= 2) {
            const auto high = date_number(words[0]);
            const auto low = date_number(join_words(words, 1, words.size()));
            if (date_in(high, 1, 99) && date_in(low, 0, 99)) value = *high * 100 + *low;
        }
        if (!value) value = date_number(value_text);
        // A matching era suffix settles the outcome: if the words before it are no number, no
        // other suffix is tried.
        if (!value) return std::nullopt;
        return std::to_string(*value) + std::string(written);
    }
    return std::nullopt;
}

std::optional<std::string> decade(std::string_view lower) {
    static constexpr std::array<std::pair<std::string_view, int>, 8> DECADES = {{
        {"twenties", 20},
        {"thirties", 30},
        {"forties", 40},
        {"fifties", 50},
        {"sixties", 60},
        {"seventies", 70},
        {"eighties", 80},
        {"nineties", 90},
    }};
    // Century words stand for the leading digits and are joined to the decade as text, not added:
    // "nineteen sixties" becomes "19" + "60" + "s". The two-word key works because the whole
    // trimmed prefix is looked up.
    static const WordTable<int> CENTURIES = {
        {"ten", 10},      {"eleven", 11},   {"twelve", 12},    {"thirteen", 13},  {"fourteen", 14},
        {"fifteen", 15},  {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18},  {"nineteen", 19},
        {"twenty", 20},   {"twenty one", 21},
    };
    for (const auto& [word, value] : DECADES) {
        if (!ends_with(lower, word)) continue;
        const std::string_view prefix = trim(lower.substr(0, lower.size() - word.size()));
        if (prefix.empty()) return std::to_string(value) + "s";
        if (const auto century = find_word(CENTURIES, prefix)) {
            return std::to_string(*century) + std::to_string(value) + "s";
        }
        // Words before the decade that name no century, as in "the sixties", give nothing rather
        // than a bare "60s".
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> month_and_year(const Words& words, std::string_view written) {
    if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
    // All the words after the month must form the year; a day among them is left to
    // parse_month_day_year.
    const auto year = parse_year_number(join_words(words, 1, words.size()));
    if (!year) return std::nullopt;
    return first_written_word(written, words[0]) + " " + std::to_string(*year);
}

std::optional<std::string> bare_year(std::string_view lower) {
    const Words words = split_words(lower);
    if (lower.size() >= 12 && (starts_with(lower, "two thousand") || starts_with(lower, "one thousand"))) {
        const auto year = parse_year_number(lower);
        return year ? std::optional<std::string>(std::to_string(*year)) : std::nullopt;
    }
    // With no month or quarter beside it, a phrase needs the shape of a year before it is read.
    // "twenty five" would pass parse_year_number as 2005 but is turned away here, while "twenty
    // nineteen" and "nineteen eighty" go through.
    bool readable = false;
    if (words.size() == 2) {
        readable = (words[0] == "twenty" && date_word_in(words[1], DATE_TEENS)) ||
                   (date_word_in(words[0], DATE_CENTURIES) &&
                    (date_word_in(words[1], DATE_TEENS) || date_word_in(words[1], DATE_TENS)));
    } else if (words.size() >= 3) {
        readable = date_word_in(words[0], DATE_CENTURIES) || words[0] == "twenty";
    }
    if (!readable) return std::nullopt;
    const auto year = parse_year_number(lower);
    return year ? std::optional<std::string>(std::to_string(*year)) : std::nullopt;
}

}  // namespace

std::optional<std::string> find_month(std::string_view word) {
    static constexpr std::array<std::string_view, 12> MONTHS = {"january", "february", "march",     "april",
                                                                "may",     "june",     "july",      "august",
                                                                "september", "october", "november", "december"};
    for (const auto month : MONTHS) {
        if (word == month) return std::string(month);
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_year_number(std::string_view text) {
    const Words words = split_words(text);
    if (words.empty()) return std::nullopt;
    if (text.size() >= 12 && starts_with(text, "two thousand")) {
        // 12 is the length of "two thousand"; the prefix test guarantees that many characters, so
        // substr stays within the text and is merely empty when nothing follows.
        std::string_view rest = trim(text.substr(12));
        while (starts_with(rest, "and ")) rest = trim(rest.substr(4));
        if (rest.empty()) return 2000;
        // What follows the thousand lies below it: "two thousand and two
        // thousand one" is two years, not 4001.
        const auto n = date_number(rest);
        // The checked range keeps the result within 2000 to 2999: "two thousand and twenty four"
        // leaves 24 and gives 2024.
        if (!date_in(n, 0, 999)) return std::nullopt;
        return date_wrapping_add(2000, *n);
    }
    if (starts_with(text, "one thousand")) {
        // The number reader takes "and" only inside a number, so the one
        // after "thousand" ("one thousand and one") is taken off here.
        std::string_view rest = trim(text.substr(12));
        if (starts_with(rest, "and ")) rest = trim(rest.substr(4));
        if (rest.empty()) return 1000;
        const auto n = date_number(rest);
        if (!date_in(n, 0, 999)) return std::nullopt;
        return date_wrapping_add(1000, *n);
    }
    if (words.size() >= 2) {
        if (const auto base = year_base(words[0])) {
            // Held in a named string because the view below points into it.
            const std::string rest = join_words(words, 1, words.size());
            const std::string_view view = rest;
            // A spoken zero before the last digit is cut off together with its space, three
            // characters for "oh " and two for "o ". "nineteen oh five" thus reads "five" and
            // gives 1905.
            if (starts_with(view, "oh ") || starts_with(view, "o ")) {
                const auto n = date_number(view.substr(starts_with(view, "oh ") ? 3 : 2));
                if (!n) return std::nullopt;
                return date_wrapping_add(*base, *n);
            }
            const auto n = date_number(rest);
            // A remainder outside 0 to 99 is not a failure yet: "eleven hundred" is no pair, so it
            // goes on to the whole reading below and gives 1100.
            if (date_in(n, 0, 99)) return *base + *n;
        }
    }
    if (!whole_year_words(words)) return std::nullopt;
    const auto whole = date_number(text);
    // The lower bound keeps small numbers from becoming years: "five hundred" gives 500, "fifty"
    // gives nothing. month_and_year relies on this to leave "may five" to the day reader.
    if (date_in(whole, 100, 9999)) return whole;
    return std::nullopt;
}

std::optional<std::string> parse_day_of_month(std::string_view text, std::string_view written) {
    const std::size_t of = text.find(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    const auto day = ordinal_day(text.substr(0, of));
    if (!day) return std::nullopt;
    // Skips the four characters of " of "; the month must be the very next word, and whatever
    // follows it must be a year.
    const Words months = split_words(text.substr(of + 4));
    if (months.empty() || !find_month(months[0])) return std::nullopt;
    // The month is searched for by its lower-case form because `written` may still begin with
    // "The" and the day, as it does when parse calls this. "The Fifth of May" gives "5 May".
    const std::string month = written_month(written, months[0]);
    if (months.size() == 1) return *day + " " + month;
    const auto year = parse_year_number(join_words(months, 1, months.size()));
    if (!year) return std::nullopt;
    return *day + " " + month + " " + std::to_string(*year);
}

std::optional<std::string> parse_month_day_year(std::string_view lower, std::string_view written) {
    const Words words = split_words(lower);
    if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
    const std::string month = first_written_word(written, words[0]);
    // k is the end, not included, of the words tried as the day, so an ordinal may take one to
    // three words, shortest first. In "may twenty first nineteen eighty four", k = 3 reads "twenty
    // first" as 21 and leaves "nineteen eighty four" for the year. If the rest is no year, a
    // longer day is tried.
    for (std::size_t k = 2; k <= 4 && k <= words.size(); ++k) {
        const auto day = ordinal_day(join_words(words, 1, k));
        if (!day) continue;
        if (k == words.size()) return month + " " + *day;
        const auto year = parse_year_number(join_words(words, k, words.size()));
        if (year) return month + " " + *day + " " + std::to_string(*year);
    }
    // With no ordinal that fits, a single word may be the day as a plain number: "may five" gives
    // "may 5".
    const auto day = date_number(words[1]);
    if (!date_in(day, 1, 31)) return std::nullopt;
    if (words.size() == 2) return month + " " + std::to_string(*day);
    const auto year = parse_year_number(join_words(words, 2, words.size()));
    if (!year) return std::nullopt;
    return month + " " + std::to_string(*day) + " " + std::to_string(*year);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view written = trim(span);
    // Must live until parse returns, since the readers and `words` hold views into it.
    const std::string lower = lowercase(written);
    if (auto result = quarter(lower)) return result;
    if (auto result = era(lower)) return result;
    if (auto result = decade(lower)) return result;
    // "<ordinal> of <month>" is tried only after "the ", which is cut from the lower-case text but
    // stays in `written`.
    if (lower.rfind("the ", 0) == 0) {
        if (auto result = parse_day_of_month(std::string_view(lower).substr(4), written)) return result;
    }
    const Words words = split_words(lower);
    // Has to come before the day reader: "may twenty twenty four" is May 2024 here, whereas the
    // day reader could take the first "twenty" as the day and the rest as a year.
    if (auto result = month_and_year(words, written)) return result;
    if (auto result = parse_month_day_year(lower, written)) return result;
    return bare_year(lower);
}

}  // namespace text_processing::itn::en::date
