/*
 * Reads simple fractions and mixed numbers. parse closes up the spaces around the slash, so a
 * space still left separates a whole number from its fraction. parse_simple then reads the
 * fraction, told by a flag whether a whole number stood before it. If any part fails to parse as
 * an integer, the result is nullopt.
 */
#include "text_processing/tn/en/fraction.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/ordinal.h"
#include "text_processing/tn/en/written_number.h"

namespace text_processing::tn::en::fraction {

namespace {

bool is_ordinal_suffix(std::string_view two) {
    const std::string lower = lowercase(two);
    return lower == "nd" || lower == "rd" || lower == "st" || lower == "th";
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view drop_ordinal_suffix(std::string_view denominator) {
    if (denominator.size() <= 2) return denominator;
    const std::string_view suffix = denominator.substr(denominator.size() - 2);
    // The last two bytes may belong to a multi-byte character, so both must be ASCII letters
    // before they are lowered and compared.
    if (!is_ascii_letter(suffix[0]) || !is_ascii_letter(suffix[1]) || !is_ordinal_suffix(suffix)) return denominator;
    const std::string_view digits = denominator.substr(0, denominator.size() - 2);
    return all_ascii_digits(digits) ? digits : denominator;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string denominator_word(std::int64_t numerator, std::int64_t denominator) {
    const bool single = numerator == 1;
    switch (denominator) {
        case 2:
            return single ? "half" : "halves";
        case 3:
            return single ? "third" : "thirds";
        case 4:
            return single ? "quarter" : "quarters";
        default:
            // "3/5" gives "fifths". Any numerator but 1 takes the plural, zero included.
            return number_to_ordinal_words(denominator) + (single ? "" : "s");
    }
}

}  // namespace

std::optional<std::string> parse_simple(std::string_view text, bool in_mixed_number) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto numerator = parse_signed_i64(trim(text.substr(0, slash)));
    if (!numerator) return std::nullopt;
    const auto denominator = parse_signed_i64(drop_ordinal_suffix(trim(text.substr(slash + 1))));
    if (!denominator) return std::nullopt;
    // Tested before denominator_word, which would use an ordinal: "5/1" reads "five over one".
    if (*denominator == 1) return number_to_words(*numerator) + " over one";
    // "2 1/2" reads "two and a half", while "1/2" alone is "one half" and "2 1/4" keeps "one
    // quarter".
    if (*numerator == 1 && *denominator == 2 && in_mixed_number) return "a half";
    return number_to_words(*numerator) + " " + denominator_word(*numerator, *denominator);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.find('/') == std::string_view::npos) return std::nullopt;
    // "1 1 / 2" becomes "1 1/2". Without this, the space in "1 / 2" would be taken for the gap
    // after a whole number.
    const std::string joined = replace_all(replace_all(std::string(body), " /", "/"), "/ ", "/");
    const std::size_t space = joined.find(' ');
    if (space == std::string::npos) return parse_simple(joined, false);
    const auto whole = parse_signed_i64(trim(std::string_view(joined).substr(0, space)));
    if (!whole) return std::nullopt;
    const auto fraction = parse_simple(trim(std::string_view(joined).substr(space + 1)), true);
    if (!fraction) return std::nullopt;
    return number_to_words(*whole) + " and " + *fraction;
}

}  // namespace text_processing::tn::en::fraction
