/*
 * Reads digits with an ordinal suffix by turning the number into cardinal words and then changing
 * the last word to its ordinal form. The parser first checks the suffix against the one the number
 * calls for; a match goes through number_to_ordinal_words, and a mismatch keeps the number and
 * suffix apart. cardinal_to_ordinal works on words alone, so it also serves text that did not come
 * from digits.
 */
#include "text_processing/tn/en/ordinal.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"

#include <array>
#include <limits>
#include <utility>

namespace text_processing::tn::en {

namespace {

// Matched against the whole last word. Words absent here take a plain "th", which suits "zero",
// "quadrillion" and "quintillion".
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> ORDINAL_LAST_WORDS = {{
    {"one", "first"},         {"two", "second"},        {"three", "third"},         {"four", "fourth"},
    {"five", "fifth"},        {"six", "sixth"},         {"seven", "seventh"},       {"eight", "eighth"},
    {"nine", "ninth"},        {"ten", "tenth"},         {"eleven", "eleventh"},     {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"}, {"sixteen", "sixteenth"},
    {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"}, {"nineteen", "nineteenth"}, {"twenty", "twentieth"},
    {"thirty", "thirtieth"},  {"forty", "fortieth"},    {"fifty", "fiftieth"},      {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"}, {"ninety", "ninetieth"},    {"hundred", "hundredth"},
    {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"}, {"trillion", "trillionth"},
}};

// Expects a value of zero or more. The teens are tested on the last two digits before the last
// digit is looked at: 111 ends in 11 and takes "th", while 121 ends in 21 and takes "st".
std::string_view expected_suffix(std::int64_t value) {
    const std::int64_t last_two = value % 100;
    if (last_two >= 11 && last_two <= 13) return "th";
    switch (value % 10) {
        case 1:
            return "st";
        case 2:
            return "nd";
        case 3:
            return "rd";
        default:
            return "th";
    }
}

}  // namespace

std::string cardinal_to_ordinal(std::string_view words) {
    const std::vector<std::string_view> pieces = split_words(words);
    if (pieces.empty()) return std::string(words);
    for (const auto& [cardinal, ordinal] : ORDINAL_LAST_WORDS) {
        if (pieces.back() != cardinal) continue;
        std::string result;
        // Earlier words are rejoined with single spaces, so "twenty two" becomes "twenty second"
        // whatever spacing came in.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            result.append(pieces[i]);
            result.push_back(' ');
        }
        result.append(ordinal);
        return result;
    }
    return std::string(words) + "th";
}

std::string number_to_ordinal_words(std::int64_t n) { return cardinal_to_ordinal(number_to_words(n)); }

}  // namespace text_processing::tn::en

namespace text_processing::tn::en::ordinal {

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.size() < 2) return std::nullopt;
    const std::string_view suffix = body.substr(body.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
    std::string digits;
    for (char c : body.substr(0, body.size() - 2)) {
        // Commas are dropped wherever they stand; their grouping is not checked.
        if (c == ',') continue;
        if (c < '0' || c > '9') return std::nullopt;
        digits.push_back(c);
    }
    if (digits.empty()) return std::nullopt;
    const auto parsed = parse_decimal(digits);
    // The upper bound is tested before the cast, so the signed value below equals the written one.
    if (!parsed || *parsed > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    const auto value = static_cast<std::int64_t>(*parsed);
    if (suffix == expected_suffix(value)) return number_to_ordinal_words(value);
    // With a wrong suffix, values under 100 are read as a number and larger ones digit by digit:
    // 21th gives "twenty one th", 101th gives "one zero one th". The digit reading keeps leading
    // zeros but not commas.
    const std::string cardinal = value < 100 ? number_to_words(value) : spell_digits(digits);
    return cardinal + " " + std::string(suffix);
}

}  // namespace text_processing::tn::en::ordinal
