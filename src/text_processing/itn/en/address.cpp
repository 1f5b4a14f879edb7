#include "text_processing/itn/en/address.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/ordinal.h"
#include "text_processing/itn/en/telephone.h"
#include "text_processing/itn/en/word_table.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace text_processing::itn::en::address {

namespace {

using Words = std::vector<std::string_view>;

// Any ASCII letter case, so that most spans are turned away without being
// lower-cased.
bool is_street_word(std::string_view word) {
    static constexpr std::array<std::string_view, 16> STREETS = {
        "street", "avenue", "road",   "lane",    "drive",   "boulevard", "way",    "court",
        "place",  "terrace", "crescent", "circle", "parkway", "highway", "square", "trail"};
    return std::any_of(STREETS.begin(), STREETS.end(),
                       [&](std::string_view street) { return equals_ignoring_ascii_case(word, street); });
}

bool is_number_word(std::string_view lower_word) {
    return cardinal::words_to_number(lower_word).has_value() || lower_word == "oh";
}

// A word of a street's name: letters only, no number or ordinal, and no
// word that joins a phrase ("two miles down main street").
bool is_name_word(std::string_view lower_word) {
    static constexpr std::array<std::string_view, 16> JOINING = {
        "a", "an", "the", "of", "on", "in", "at", "to", "and", "or", "from", "by", "for", "with", "down", "up"};
    if (!is_lower_ascii_word(lower_word) || is_street_word(lower_word)) return false;
    if (std::find(JOINING.begin(), JOINING.end(), lower_word) != JOINING.end()) return false;
    return !is_number_word(lower_word) && !ordinal::parse(lower_word);
}

std::string_view last_word(std::string_view text) {
    const std::size_t space = text.rfind(' ');
    return space == std::string_view::npos ? text : text.substr(space + 1);
}

}  // namespace

std::optional<std::string> parse_house_number(std::string_view span) {
    constexpr std::size_t most_number_words = 4;
    constexpr std::size_t most_name_words = 2;
    const std::string_view written = trim(span);
    // Most spans of a sentence end in no street word: they go at once.
    if (!is_street_word(last_word(written))) return std::nullopt;
    const std::string lower = lowercase(written);
    const Words words = split_words(lower);
    const Words written_words = split_words(written);
    if (words.size() != written_words.size() || words.size() < 3) return std::nullopt;
    std::size_t numbers = 0;
    while (numbers < words.size() && is_number_word(words[numbers])) ++numbers;
    const std::size_t names = words.size() - 1 - numbers;
    if (numbers == 0 || numbers > most_number_words || names == 0 || names > most_name_words) return std::nullopt;
    // A lone "one" is as often the pronoun or article ("one more street").
    if (numbers == 1 && words[0] == "one") return std::nullopt;
    for (std::size_t i = numbers; i + 1 < words.size(); ++i) {
        if (!is_name_word(words[i])) return std::nullopt;
    }
    const auto number = cardinal::digit_groups(std::span<const std::string_view>(words).first(numbers));
    if (!number) return std::nullopt;
    const std::size_t name_at = static_cast<std::size_t>(written_words[numbers].data() - written.data());
    return *number + " " + std::string(written.substr(name_at));
}

std::optional<std::string> parse_digit_run(std::string_view span) {
    constexpr std::size_t fewest_digits = 3;
    const std::string_view written = trim(span);
    std::string digits;
    // Word by word: most spans stop at their first word.
    for (std::size_t at = 0; at <= written.size();) {
        const std::size_t space = std::min(written.find(' ', at), written.size());
        const std::string word = lowercase(written.substr(at, space - at));
        const auto digit = telephone::word_to_digit(word);
        // A code starts with a digit's name, not with "oh".
        if (!digit || (digits.empty() && *digit == '0' && word != "zero")) return std::nullopt;
        digits.push_back(*digit);
        at = space + 1;
    }
    if (digits.size() < fewest_digits) return std::nullopt;
    return digits;
}

}  // namespace text_processing::itn::en::address
