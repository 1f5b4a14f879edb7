/*
 * Reads a fraction from its end: the last word names the denominator, and the words before it are
 * read as the numerator. `parse_whole_before_fraction` splits a phrase at its last "and", gives
 * the right side to `parse` and reads the left side as a whole number. Both match on a lower-case
 * copy whose words are views into it, so the copy has to outlive them.
 */
#include "text_processing/itn/en/fraction.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/word_table.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace text_processing::itn::en::fraction {

namespace {

struct Denominator {
    std::int64_t value;
    bool plural;
};

const WordTable<std::int64_t>& stems() {
    static const WordTable<std::int64_t> STEMS = {
        {"third", 3},        {"fourth", 4},       {"fifth", 5},        {"sixth", 6},         {"seventh", 7},
        {"eighth", 8},       {"ninth", 9},        {"tenth", 10},       {"eleventh", 11},     {"twelfth", 12},
        {"thirteenth", 13},  {"fourteenth", 14},  {"fifteenth", 15},   {"sixteenth", 16},    {"seventeenth", 17},
        {"eighteenth", 18},  {"nineteenth", 19},  {"twentieth", 20},   {"thirtieth", 30},    {"fortieth", 40},
        {"fiftieth", 50},    {"sixtieth", 60},    {"seventieth", 70},  {"eightieth", 80},    {"ninetieth", 90},
    };
    return STEMS;
}

// Kept apart from `stems` so that the singular is refused: "one hundredth" gives nothing, while
// "seven hundredths" is read.
const WordTable<std::int64_t>& plural_only_stems() {
    static const WordTable<std::int64_t> PLURAL_ONLY_STEMS = {
        {"hundredth", 100},
        {"thousandth", 1000},
        {"millionth", 1000000},
        {"billionth", 1000000000},
    };
    return PLURAL_ONLY_STEMS;
}

std::optional<Denominator> denominator(std::string_view word) {
    // These come before the general rule because the tables do not hold them, and because cutting
    // the 's' off "halves" would leave "halve".
    if (word == "half") return Denominator{2, false};
    if (word == "halves") return Denominator{2, true};
    if (word == "quarter") return Denominator{4, false};
    if (word == "quarters") return Denominator{4, true};
    const bool plural = word.ends_with('s');
    const std::string_view stem = plural ? word.substr(0, word.size() - 1) : word;
    if (const auto value = find_word(stems(), stem)) return Denominator{*value, plural};
    if (plural) {
        if (const auto value = find_word(plural_only_stems(), stem)) return Denominator{*value, true};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercase(text);
    const std::vector<std::string_view> words = split_words(lower);
    if (words.size() < 2) return std::nullopt;
    const auto below = denominator(words.back());
    if (!below) return std::nullopt;
    const std::span<const std::string_view> above(words.data(), words.size() - 1);
    // A whole number and a fraction ("one and a half", "one thousand and
    // three quarters") are no numerator: read as one, the whole number would
    // be taken for the numerator (1/2, 1003/4).
    if (std::find(above.begin(), above.end(), "and") != above.end()) return std::nullopt;
    const auto numerator = cardinal::words_to_number(join_words(above, 0, above.size()));
    // The singular rule keeps ordinals out: "twenty fifth" has the numerator 20 and a singular
    // denominator, so it does not become 20/5. A plural accepts any numerator from 1 up.
    if (!numerator || *numerator < 1 || (!below->plural && *numerator != 1)) return std::nullopt;
    return to_decimal(*numerator) + "/" + std::to_string(below->value);
}

std::optional<std::string> parse_whole_before_fraction(std::string_view span) {
    const std::string_view written = trim(span);
    // Most spans of a sentence hold no "and": they go at once.
    if (!holds_inner_word(written, "and")) return std::nullopt;
    const std::string lower = lowercase(written);
    const std::vector<std::string_view> words = split_words(lower);
    const std::vector<std::string_view> written_words = split_words(written);
    // Positions found in the lower-case words are used on the written ones below, so both lists
    // must have the same length.
    if (words.size() != written_words.size()) return std::nullopt;
    // The last "and" is the one before the fraction: in "one hundred and five and a half" the
    // first belongs to the whole number.
    const auto last_and = std::find(words.rbegin(), words.rend(), "and");
    // The distance to `rend` is the position plus one: in "ten and three quarters" it is 2, so
    // `at` is 1.
    const auto at = static_cast<std::size_t>(words.rend() - last_and) - 1;
    if (at == 0 || at + 2 > words.size()) return std::nullopt;
    const std::span<const std::string_view> part(words.begin() + static_cast<std::ptrdiff_t>(at + 1), words.end());
    std::string fraction_text;
    if (const auto fraction = parse(join_words(part, 0, part.size()))) {
        fraction_text = *fraction;
    } else {
        // Reached when `parse` finds no fraction. Only an article with a singular denominator
        // passes, and it is copied from the written words, so its letter case stays.
        const auto below = part.size() == 2 && (part[0] == "a" || part[0] == "an") ? denominator(part[1]) : std::nullopt;
        if (!below || below->plural) return std::nullopt;
        fraction_text = join_words(written_words, at + 1, words.size());
    }
    const auto whole = cardinal::words_to_number(join_words(words, 0, at));
    if (!whole || *whole < 1) return std::nullopt;
    return to_decimal(*whole) + " " + std::string(written_words[at]) + " " + fraction_text;
}

}  // namespace text_processing::itn::en::fraction
