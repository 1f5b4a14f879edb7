/*
 * Writes a spoken amount of money with its symbol by trying one reading after another until one
 * succeeds. parse trims and lower-cases the text once, then hands it to readers that recognise a
 * form by its closing words or by a joiner such as " dollars and ". Forms with a scale word come
 * first, then decimal amounts, dollars with cents, whole dollars and cents alone; a reader that
 * gives nothing lets the next one try. Whole numbers go through the cardinal functions, digits
 * after "point" are read one by one, and nothing is kept between calls.
 */
#include "text_processing/itn/en/money.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/word_table.h"

#include <algorithm>
#include <array>
#include <vector>

namespace text_processing::itn::en::money {

namespace {

using cardinal::words_to_int64;

// The scale word is carried into the output and never multiplied out: "two million dollars" keeps
// the count 2 and the word "million".
constexpr std::array<std::string_view, 3> SCALES = {"trillion", "billion", "million"};

// A currency read here only after a scale word. An empty prefix sends it to the branch of
// scaled_foreign that writes the literal word "yuan" after the amount, so another currency without
// a symbol would need its own text there.
struct Currency {
    std::string_view word;
    std::string_view prefix;
};

constexpr std::array<Currency, 3> SCALED_CURRENCIES = {{{"won", "₩"}, {"yen", "¥"}, {"yuan", ""}}};

// The longest joiner stands first because " dollars and " also occurs inside it: tried earlier, it
// would pass "five united states" on as the dollar count.
constexpr std::array<std::string_view, 3> CENT_JOINERS = {" united states dollars and ", " dollar and ",
                                                          " dollars and "};

// Removes every repetition of `suffix` at the end.
std::string_view without_suffix(std::string_view text, std::string_view suffix) {
    while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

// Gives one part more than there are separators, so text without any comes back whole as a single
// part. The parts are views into `text`, and the separator must not be empty, or the search would
// stay at one place forever.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// "n.d" from "<words> point <digit words>", which must split in exactly two.
std::optional<std::string> point_amount(std::string_view amount) {
    const auto parts = split_at(amount, " point ");
    if (parts.size() != 2) return std::nullopt;
    const auto whole = words_to_int64(parts[0]);
    const auto digits = parse_decimal_digits(parts[1]);
    // No digit words give "" rather than nothing, so emptiness is tested too; otherwise "2." could
    // be written.
    if (!whole || !digits || digits->empty()) return std::nullopt;
    return std::to_string(*whole) + "." + *digits;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Two digits for the place after the point: 5 gives "05", 20 gives "20", 100 gives nothing. `low`
// is 0 where the word "cents" was said and 1 where a bare number is taken for cents.
std::optional<std::string> cents(std::optional<std::int64_t> count, std::int64_t low) {
    if (!count || *count < low || *count > 99) return std::nullopt;
    return (*count < 10 ? "0" : "") + std::to_string(*count);
}

std::optional<std::string> dollars_and_cents(std::string_view dollars, std::string_view cent_text, std::int64_t low) {
    const auto whole = words_to_int64(dollars);
    const auto count = cents(words_to_int64(cent_text), low);
    if (!whole || !count) return std::nullopt;
    return "$" + std::to_string(*whole) + "." + *count;
}

// The first matching ending decides: if the amount before it cannot be read, no other scale or
// currency is tried.
std::optional<std::string> scaled_foreign(std::string_view lower) {
    for (const Currency& currency : SCALED_CURRENCIES) {
        for (std::string_view scale : SCALES) {
            const std::string suffix = " " + std::string(scale) + " " + std::string(currency.word);
            if (!lower.ends_with(suffix)) continue;
            const std::string_view amount = without_suffix(lower, suffix);
            if (!currency.prefix.empty()) {
                const auto n = cardinal::count_before_scale(amount, scale);
                if (!n) return std::nullopt;
                return std::string(currency.prefix) + std::to_string(*n) + " " + std::string(scale);
            }
            // Exactly one " point " makes a decimal, "two point five million yuan" as "2.5 million
            // yuan"; anything else is read as a whole count.
            if (contains(amount, " point ") && split_at(amount, " point ").size() == 2) {
                const auto n = point_amount(amount);
                if (!n) return std::nullopt;
                return *n + " " + std::string(scale) + " yuan";
            }
            const auto n = cardinal::count_before_scale(amount, scale);
            if (!n) return std::nullopt;
            return std::to_string(*n) + " " + std::string(scale) + " yuan";
        }
    }
    return std::nullopt;
}

std::optional<std::string> scaled_dollars(std::string_view lower, std::string_view written) {
    for (std::string_view scale : SCALES) {
        const std::string suffix = " " + std::string(scale) + " dollars";
        if (!lower.ends_with(suffix)) continue;
        // The scale word as written: only ASCII letters lower-case to these
        // ASCII bytes, so the written text has them at the same distance from
        // its end.
        std::string word(scale);
        // " dollars" is 8 bytes long, so in "two Million dollars" (19 bytes) the word starts at 19
        // - 8 - 7 = 4. The size test keeps the unsigned subtraction from wrapping, and if the
        // bytes there do not match, the lower-case word stays.
        if (written.size() >= suffix.size()) {
            const std::string_view as_written = written.substr(written.size() - 8 - scale.size(), scale.size());
            if (equals_ignoring_ascii_case(as_written, scale)) word = as_written;
        }
        const std::string_view amount = without_suffix(lower, suffix);
        if (contains(amount, " point ")) {
            const auto n = point_amount(amount);
            if (!n) return std::nullopt;
            return "$" + *n + " " + word;
        }
        const auto n = cardinal::count_before_scale(amount, scale);
        if (!n) return std::nullopt;
        return "$" + std::to_string(*n) + " " + word;
    }
    return std::nullopt;
}

// Splits at the first " point " (7 bytes); the digits stay text, so "three point five zero
// dollars" keeps its zero as "$3.50".
std::optional<std::string> dollars_with_point(std::string_view lower) {
    const std::string_view rest = without_suffix(lower, " dollars");
    const std::size_t at = rest.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto whole = words_to_int64(rest.substr(0, at));
    const auto digits = parse_decimal_digits(rest.substr(at + 7));
    if (!whole || !digits || digits->empty()) return std::nullopt;
    return "$" + std::to_string(*whole) + "." + *digits;
}

// Dollars joined to cents, or dollars followed by a cent count.
std::optional<std::string> dollars_then_cents(std::string_view lower) {
    for (std::string_view joiner : CENT_JOINERS) {
        const std::size_t at = lower.find(joiner);
        if (at == std::string_view::npos) continue;
        const std::string_view remainder = lower.substr(at + joiner.size());
        // Without a closing cent word the joiner proves nothing yet: "five dollars and twenty"
        // leaves the loop and is read by the code below.
        if (!remainder.ends_with(" cents") && !remainder.ends_with(" cent")) continue;
        const std::string_view cent_text = without_suffix(without_suffix(remainder, " cents"), " cent");
        return dollars_and_cents(lower.substr(0, at), cent_text, 0);
    }
    const std::size_t at = lower.find(" dollars ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view remainder = lower.substr(at + 9);
    // Reached by "five dollars ten cents"; the same words with "and" have already returned from
    // the loop.
    if (remainder.ends_with(" cents")) return dollars_and_cents(lower.substr(0, at), without_suffix(remainder, " cents"), 0);
    // "five dollars and twenty": the cents said after "and".
    if (remainder.starts_with("and ")) remainder.remove_prefix(4);
    // No cent word was said, so a count of 0 is refused, while "five dollars twenty" gives
    // "$5.20".
    return dollars_and_cents(lower.substr(0, at), remainder, 1);
}

// Uses parse_money_number rather than the plain reading so that "twelve hundred dollars" gives
// "$1200". With neither ending, `n` stays empty and nothing is returned.
std::optional<std::string> whole_dollars(std::string_view lower) {
    if (lower == "one dollar") return "$1";
    std::optional<std::int64_t> n;
    if (lower.ends_with(" dollar")) {
        n = parse_money_number(without_suffix(lower, " dollar"));
    } else if (lower.ends_with(" dollars")) {
        n = parse_money_number(without_suffix(lower, " dollars"));
    }
    if (!n) return std::nullopt;
    return "$" + std::to_string(*n);
}

// "one cent" is the only singular form taken. Counts above 99 give nothing instead of being
// carried over into dollars.
std::optional<std::string> cents_alone(std::string_view lower) {
    if (lower == "one cent") return "$0.01";
    if (!lower.ends_with(" cents")) return std::nullopt;
    const auto count = cents(words_to_int64(without_suffix(lower, " cents")), 0);
    if (!count) return std::nullopt;
    return "$0." + *count;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view written = trim(text);
    const std::string lower_text = lowercase(written);
    const std::string_view lower = lower_text;
    if (lower == "one dollars") return std::nullopt;
    if (auto result = scaled_foreign(lower)) return result;
    if (auto result = scaled_dollars(lower, written)) return result;
    // Set when the text has the form of a decimal amount but cannot be read as one; the reader for
    // a leading "point" is then skipped, while the later readers still run.
    bool point_failed = false;
    if (lower.size() >= 8 && lower.ends_with(" dollars") && contains(lower, " point ")) {
        if (auto result = dollars_with_point(lower)) return result;
        point_failed = true;
    }
    // "point five dollars" gives "$.5", with no zero added. The minimum of 14 is the 6 bytes of
    // "point " plus the 8 of " dollars": in "point dollars" (13 bytes) the two share a space, and
    // the length passed to substr would wrap.
    if (!point_failed && lower.size() >= 14 && lower.starts_with("point ") && lower.ends_with(" dollars")) {
        const auto digits = parse_decimal_digits(lower.substr(6, lower.size() - 6 - 8));
        if (digits && !digits->empty()) return "$." + *digits;
    }
    if (auto result = dollars_then_cents(lower)) return result;
    if (auto result = whole_dollars(lower)) return result;
    return cents_alone(lower);
}

std::optional<std::int64_t> parse_money_number(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    // "twelve hundred" is 1200; "one thousand two hundred" is no count of
    // hundreds (1002 of them) but the plain number.
    if (words.size() >= 2 && words.back() == "hundred") {
        if (const auto v = words_to_int64(join_words(words, 0, words.size() - 1)); v && *v <= 99) {
            std::int64_t result = 0;
            // With v at most 99, only a hugely negative v could make this product overflow.
            if (!__builtin_mul_overflow(*v, std::int64_t{100}, &result)) return result;
            return std::nullopt;
        }
    }
    static constexpr std::array<std::string_view, 9> HUNDREDS_FIRST_WORDS = {"one", "two",   "three", "four", "five",
                                                                            "six", "seven", "eight", "nine"};
    // A leading digit word followed by a two-digit number is read as hundreds: "five twenty five"
    // gives 5 * 100 + 25 = 525. A rest below 10 or above 99 falls through to the plain reading.
    if (words.size() >= 2 &&
        std::find(HUNDREDS_FIRST_WORDS.begin(), HUNDREDS_FIRST_WORDS.end(), words[0]) != HUNDREDS_FIRST_WORDS.end()) {
        const auto h = words_to_int64(words[0]);
        const auto r = words_to_int64(join_words(words, 1, words.size()));
        if (h && r && *r >= 10 && *r <= 99) return *h * 100 + *r;
    }
    return words_to_int64(text);
}

// Builds text, not a number, so that leading zeros survive: "zero five" gives "05".
std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string digits;
    for (std::string_view word : split_words(text)) {
        const auto digit = cardinal::single_digit_char(word);
        if (!digit) return std::nullopt;
        digits.push_back(*digit);
    }
    return digits;
}

}  // namespace text_processing::itn::en::money
