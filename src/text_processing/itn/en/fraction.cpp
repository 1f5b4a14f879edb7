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

struct Fraction {
    int128 numerator;
    std::int64_t denominator;
};

// Number words and a denominator word: "three quarters", "one half".
std::optional<Fraction> plain_fraction(std::span<const std::string_view> words) {
    if (words.size() < 2) return std::nullopt;
    const auto below = denominator(words.back());
    if (!below) return std::nullopt;
    const auto numerator = cardinal::words_to_number(join_words(words, 0, words.size() - 1));
    if (!numerator || *numerator < 1 || (!below->plural && *numerator != 1)) return std::nullopt;
    return Fraction{*numerator, below->value};
}

// "one and a half", "two and three quarters": a whole number, "and", and a
// fraction below one ("a" stands for its numerator one). The number readers
// drop "and" and "a", so without this the whole number would be taken for
// the numerator ("one and a half" as 1/2).
std::optional<std::string> mixed_number(std::span<const std::string_view> words) {
    const auto last_and = std::find(words.rbegin(), words.rend(), "and");
    if (last_and == words.rend()) return std::nullopt;
    const auto at = static_cast<std::size_t>(words.rend() - last_and) - 1;
    if (at == 0 || at + 2 > words.size()) return std::nullopt;
    std::vector<std::string_view> part(words.begin() + static_cast<std::ptrdiff_t>(at + 1), words.end());
    if (part.front() == "a" || part.front() == "an") part.front() = "one";
    const auto fraction = plain_fraction(part);
    if (!fraction || fraction->numerator >= fraction->denominator) return std::nullopt;
    const auto whole = cardinal::words_to_number(join_words(words, 0, at));
    if (!whole || *whole < 1) return std::nullopt;
    return to_decimal(*whole) + " " + to_decimal(fraction->numerator) + "/" + std::to_string(fraction->denominator);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercase(text);
    const std::vector<std::string_view> words = split_words(lower);
    if (const auto mixed = mixed_number(words)) return mixed;
    const auto fraction = plain_fraction(words);
    if (!fraction) return std::nullopt;
    return to_decimal(fraction->numerator) + "/" + std::to_string(fraction->denominator);
}

}  // namespace text_processing::itn::en::fraction
