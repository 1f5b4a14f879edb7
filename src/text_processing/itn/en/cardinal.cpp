#include "text_processing/itn/en/cardinal.h"

#include "platform/text/UnicodeProperties.h"
#include "text_processing/itn/en/word_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>

namespace text_processing::itn::en::cardinal {

namespace {

const WordTable<std::int64_t>& ones() {
    static const WordTable<std::int64_t> ONES = {
        {"zero", 0},     {"one", 1},       {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},       {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},   {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    };
    return ONES;
}

const WordTable<std::int64_t>& tens() {
    static const WordTable<std::int64_t> TENS = {
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
    };
    return TENS;
}

constexpr int128 power_of_ten(int exponent) {
    int128 value = 1;
    for (int i = 0; i < exponent; ++i) value *= 10;
    return value;
}

const WordTable<int128>& scales() {
    static const WordTable<int128> SCALES = {
        {"hundred", 100},
        {"thousand", 1000},
        {"lakh", 100000},
        {"million", power_of_ten(6)},
        {"crore", power_of_ten(7)},
        {"billion", power_of_ten(9)},
        {"trillion", power_of_ten(12)},
        {"quadrillion", power_of_ten(15)},
        {"quintillion", power_of_ten(18)},
        {"sextillion", power_of_ten(21)},
    };
    return SCALES;
}

std::optional<std::int64_t> teen(std::string_view word) {
    const auto value = find_word(ones(), word);
    if (value && *value >= 11 && *value <= 19) return value;
    return std::nullopt;
}

using Words = std::vector<std::string_view>;
using WordSpan = std::span<const std::string_view>;

std::optional<int128> large_scale(std::string_view word) {
    const auto value = find_word(scales(), word);
    if (value && *value > 999) return value;
    return std::nullopt;
}

// The "and" said inside one number: after "hundred" before its tens and
// units ("three hundred and forty", "one hundred and twenty five thousand"),
// or after a larger scale word before a smaller amount ("two thousand and
// five"). Anywhere else "and" joins two numbers ("ten and twelve",
// "ten thousand and twenty thousand"), which are not to be added up.
bool and_inside_number(WordSpan words, std::size_t at) {
    if (at == 0) return false;
    const WordSpan rest = words.subspan(at + 1);
    if (words[at - 1] == "hundred") {
        for (std::string_view word : rest) {
            if (large_scale(word)) break;
            if (!find_word(ones(), word) && !find_word(tens(), word)) return false;
        }
        return true;
    }
    const auto scale = large_scale(words[at - 1]);
    if (!scale) return false;
    return std::none_of(rest.begin(), rest.end(), [&](std::string_view word) {
        const auto later = find_word(scales(), word);
        return later && *later >= *scale;
    });
}

// The lower-cased words of a phrase, without "a" and without the "and" said
// inside a number; none when an "and" stands anywhere else. The words view
// `storage`, which the caller keeps alive.
Words word_list(std::string_view phrase, std::string& storage) {
    storage = lowercase(phrase);
    Words said;
    for (std::string_view word : split_words(storage)) {
        if (word != "a") said.push_back(word);
    }
    Words words;
    for (std::size_t i = 0; i < said.size(); ++i) {
        if (said[i] != "and") {
            words.push_back(said[i]);
        } else if (!and_inside_number(said, i)) {
            return {};
        }
    }
    return words;
}

// Two or more digit words read as one digit string; none otherwise, and also
// when the string leaves the 128-bit range (`all_digit_words` tells which).
std::optional<int128> digit_string(WordSpan words, bool& all_digit_words) {
    all_digit_words = false;
    if (words.size() < 2) return std::nullopt;
    std::string digits;
    for (std::string_view word : words) {
        const auto digit = single_digit_char(word);
        if (!digit) return std::nullopt;
        digits.push_back(*digit);
    }
    all_digit_words = true;
    return parse_decimal(digits);
}

// Where an ordered reading stands within the group it is building.
enum class GroupPlace {
    empty,          // nothing said since the start or the last scale word
    unit,           // a ones word ("five", "twelve"), or a tens word with its unit
    tens,           // a tens word that may still take its unit ("twenty")
    hundreds,       // a count of hundreds ("three hundred")
    hundreds_tens,  // hundreds and a tens word ("three hundred twenty")
    complete,       // hundreds and what follows them ("three hundred twelve")
};

// A number said in order: each group below 1000 (or a count of hundreds such
// as "nineteen hundred") is followed by a smaller scale word than the one
// before it, and what it counts stays below that earlier scale word ("two
// million five hundred thousand", not "two thousand million"). Words said
// out of that order give nothing; they are no single number.
std::optional<int128> ordered_reading(WordSpan words) {
    int128 total = 0;
    int128 group = 0;
    std::optional<int128> last_scale;
    GroupPlace place = GroupPlace::empty;
    for (std::string_view word : words) {
        if (const auto one = find_word(ones(), word)) {
            const bool unit_of_tens = *one >= 1 && *one <= 9;
            if (place == GroupPlace::empty) {
                place = GroupPlace::unit;
            } else if (place == GroupPlace::tens && unit_of_tens) {
                place = GroupPlace::unit;
            } else if (place == GroupPlace::hundreds || (place == GroupPlace::hundreds_tens && unit_of_tens)) {
                place = GroupPlace::complete;
            } else {
                return std::nullopt;
            }
            group += *one;
        } else if (const auto ten = find_word(tens(), word)) {
            if (place == GroupPlace::empty) {
                place = GroupPlace::tens;
            } else if (place == GroupPlace::hundreds) {
                place = GroupPlace::hundreds_tens;
            } else {
                return std::nullopt;
            }
            group += *ten;
        } else if (word == "hundred") {
            // "hundred" alone (from "a hundred") is one hundred, but only as
            // the number's first word.
            const bool first = place == GroupPlace::empty && total == 0 && !last_scale;
            if (!first && place != GroupPlace::unit && place != GroupPlace::tens) return std::nullopt;
            group = (group > 1 ? group : 1) * 100;
            place = GroupPlace::hundreds;
        } else if (const auto scale = large_scale(word)) {
            if (last_scale && *scale >= *last_scale) return std::nullopt;
            // A scale word with nothing before it counts once ("thousand"),
            // but only as the number's first word.
            if (place == GroupPlace::empty && last_scale) return std::nullopt;
            int128 amount = 0;
            if (!multiply_checked(*scale, group > 1 ? group : 1, amount)) return std::nullopt;
            if (last_scale && amount >= *last_scale) return std::nullopt;
            if (!add_checked(total, amount, total)) return std::nullopt;
            last_scale = scale;
            group = 0;
            place = GroupPlace::empty;
        } else {
            return std::nullopt;
        }
    }
    if (words.empty() || (last_scale && group >= *last_scale)) return std::nullopt;
    int128 result = 0;
    if (!add_checked(total, group, result)) return std::nullopt;
    return result;
}

// Words said out of a number's order, such as a year or a price said in a
// pair ("twenty twenty", "nine ninety nine", "nineteen eighty four"), are two
// groups written side by side, as the digit-group reader writes them: a tens
// word with its unit is one group, any other ones or tens word another. The
// second group is said as two digits. Nothing otherwise: more groups are as
// likely a list ("five ten fifteen twenty") or a number and the next one.
std::optional<int128> groups_side_by_side(WordSpan words) {
    std::string digits;
    std::size_t groups = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (groups == 2) return std::nullopt;
        std::optional<std::int64_t> group = find_word(tens(), words[i]);
        if (group && i + 1 < words.size()) {
            const auto unit = find_word(ones(), words[i + 1]);
            if (unit && *unit >= 1 && *unit <= 9) {
                *group += *unit;
                ++i;
            }
        }
        if (!group) group = find_word(ones(), words[i]);
        if (!group || (groups == 0 ? *group == 0 : *group < 10)) return std::nullopt;
        digits += std::to_string(*group);
        ++groups;
    }
    if (groups < 2) return std::nullopt;
    return parse_decimal(digits);
}

// Prose number words: in their order, else as groups side by side.
std::optional<int128> general_reading(WordSpan words) {
    if (const auto value = ordered_reading(words)) return value;
    return groups_side_by_side(words);
}

// A teen or tens word before "hundred" counts hundreds (nineteen hundred).
std::optional<std::int64_t> hundreds_count(WordSpan words) {
    if (words.size() < 2 || words[1] != "hundred") return std::nullopt;
    if (const auto value = teen(words[0])) return value;
    return find_word(tens(), words[0]);
}

std::optional<int128> plain_reading(WordSpan words);

// The prose grammar. "nineteen hundred <rest>" reads the rest with the plain
// reader when it completes the hundreds, below a hundred ("nineteen hundred
// one two" is 1912); a larger rest, or a second count of hundreds, would be
// added to them, and the words are read as said in order or not at all.
std::optional<int128> grammatical(WordSpan words) {
    if (words.empty()) return std::nullopt;
    const auto count = hundreds_count(words);
    if (!count) return general_reading(words);
    if (words.size() == 2) return static_cast<int128>(*count) * 100;
    // The rest holds no count of hundreds itself: the plain reader reaches
    // this form once more at most.
    if (!hundreds_count(words.subspan(2))) {
        const auto rest = plain_reading(words.subspan(2));
        if (rest && *rest >= 0 && *rest <= 99) return static_cast<int128>(*count) * 100 + *rest;
    }
    return general_reading(words);
}

std::optional<int128> plain_reading(WordSpan words) {
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) return grammatical(words);
    bool all_digit_words = false;
    const auto digits = digit_string(words, all_digit_words);
    if (all_digit_words) return digits;
    return grammatical(words);
}

std::optional<int128> aviation_reading(WordSpan words) {
    if (words.empty()) return std::nullopt;
    bool all_digit_words = false;
    const auto digits = digit_string(words, all_digit_words);
    if (all_digit_words) return digits;
    for (std::string_view word : words) {
        if (find_word(scales(), word)) return grammatical(words);
    }
    std::string groups;
    std::size_t group_count = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (const auto ten = find_word(tens(), words[i])) {
            std::int64_t group = *ten;
            if (i + 1 < words.size()) {
                const auto one = find_word(ones(), words[i + 1]);
                if (one && *one >= 1 && *one <= 9) {
                    group += *one;
                    ++i;
                }
            }
            groups += std::to_string(group);
        } else if (const auto one = find_word(ones(), words[i])) {
            groups += std::to_string(*one);
        } else {
            return grammatical(words);
        }
        ++group_count;
    }
    if (group_count < 2) return grammatical(words);
    return parse_decimal(groups);
}

bool starts_with_uppercase_letter(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    const char32_t first = decode_utf8(text, pos);
    if (first >= 'A' && first <= 'Z') return true;
    return first >= 0xC0 && platform::text::isUppercase(first);
}

}  // namespace

std::optional<int128> words_to_number(std::string_view phrase) {
    std::string storage;
    const Words words = word_list(phrase, storage);
    return plain_reading(words);
}

std::optional<int128> words_to_ordered_number(std::string_view phrase) {
    std::string storage;
    const Words words = word_list(phrase, storage);
    return ordered_reading(words);
}

std::optional<int128> words_to_number_aviation(std::string_view phrase) {
    std::string storage;
    const Words words = word_list(phrase, storage);
    return aviation_reading(words);
}

std::optional<std::int64_t> count_before_scale(std::string_view count, std::string_view scale) {
    const std::string lower = lowercase(count);
    const Words said = split_words(lower);
    if (std::find(said.begin(), said.end(), "and") != said.end()) {
        std::string storage;
        if (word_list(std::string(count) + " " + std::string(scale), storage).empty()) return std::nullopt;
    }
    // "two million five hundred" before "thousand" is no count of thousands:
    // the whole is one number (2500000), not 2000500 of them.
    const auto value = words_to_int64(count);
    const auto scale_value = find_word(scales(), lowercase(scale));
    if (!value || (scale_value && *value >= *scale_value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> words_to_int64(std::string_view phrase) {
    const auto value = words_to_number(phrase);
    if (!value || *value > std::numeric_limits<std::int64_t>::max() || *value < std::numeric_limits<std::int64_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

std::optional<int128> grammatical_words_to_number(const std::vector<std::string_view>& words) {
    return grammatical(words);
}

bool is_scale_word(std::string_view lower_word) { return find_word(scales(), lower_word).has_value(); }

std::optional<char> single_digit_char(std::string_view word) {
    if (word == "o" || word == "oh") return '0';
    const auto value = find_word(ones(), word);
    if (!value || *value > 9) return std::nullopt;
    return static_cast<char>('0' + *value);
}

std::optional<std::string> parse_with_reading(std::string_view span, Reader reader) {
    const std::string_view trimmed = trim(span);
    const std::string lower = lowercase(trimmed);
    if (lower == "zero") return std::string(trimmed);
    if (lower == "twelve" && trimmed.find(' ') == std::string_view::npos && starts_with_uppercase_letter(trimmed)) {
        return std::string(trimmed);
    }
    std::string_view rest = lower;
    bool minus = false;
    for (std::string_view sign : {std::string_view("minus "), std::string_view("negative ")}) {
        if (rest.starts_with(sign)) {
            rest.remove_prefix(sign.size());
            minus = true;
            break;
        }
    }
    const auto value = reader(rest);
    if (!value) return std::nullopt;
    return minus ? "-" + to_decimal(*value) : to_decimal(*value);
}

}  // namespace text_processing::itn::en::cardinal

namespace text_processing::itn::en::cardinal {

// Numbers of rooms, flats and flights are said in digit groups: each digit
// word ("oh" included) is one digit, a teen or tens word two, a tens word
// with a digit after it one two-digit group. With a scale word the prose
// reading holds ("room one hundred five").
std::optional<std::string> digit_groups(std::span<const std::string_view> words) {
    if (words.empty()) return std::nullopt;
    const bool scaled = std::any_of(words.begin(), words.end(),
                                    [](std::string_view word) { return find_word(scales(), word).has_value(); });
    if (scaled) {
        const auto value = words_to_number(join_words(words, 0, words.size()));
        if (!value) return std::nullopt;
        return to_decimal(*value);
    }
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (const auto digit = single_digit_char(words[i])) {
            digits.push_back(*digit);
            continue;
        }
        auto value = find_word(tens(), words[i]);
        if (value && i + 1 < words.size()) {
            const auto unit = find_word(ones(), words[i + 1]);
            if (unit && *unit >= 1 && *unit <= 9) {
                *value += *unit;
                ++i;
            }
        }
        if (!value) value = find_word(ones(), words[i]);
        if (!value) return std::nullopt;
        digits += std::to_string(*value);
    }
    return digits;
}

namespace {

bool is_numbered_label(std::string_view lower_word) {
    static const WordTable<bool> LABELS = {
        {"room", true},     {"suite", true},    {"flight", true},    {"apartment", true}, {"unit", true},
        {"gate", true},     {"platform", true}, {"extension", true}, {"bus", true},       {"route", true},
        {"channel", true},  {"locker", true},   {"terminal", true},  {"exit", true},      {"cabin", true},
        {"track", true},    {"building", true}, {"seat", true},      {"row", true},       {"bay", true},
        {"aisle", true},    {"stand", true},    {"berth", true},     {"coach", true},     {"zone", true},
        {"block", true},    {"level", true},    {"deck", true},      {"pier", true},      {"section", true},
    };
    return LABELS.contains(lower_word);
}

// A letter said on its own inside a code ("c" in "gate c nine"); "o" is
// the digit.
bool is_code_letter(std::string_view word) { return word.size() == 1 && word[0] >= 'a' && word[0] <= 'z' && word[0] != 'o'; }

char upper_letter(std::string_view word) { return static_cast<char>(word[0] - 'a' + 'A'); }

// Places whose numbers carry a letter after them ("seat fourteen a"); after
// a bus or a route a trailing "a" is the article ("bus nine a day").
bool takes_letter_after(std::string_view lower_label) {
    static constexpr std::array<std::string_view, 16> LABELS = {
        "seat",  "row",   "gate",  "platform", "bay",   "berth", "apartment", "suite",
        "unit",  "room",  "cabin", "stand",    "block", "level", "deck",      "terminal"};
    return std::find(LABELS.begin(), LABELS.end(), lower_label) != LABELS.end();
}

// The number after a label, with one letter before or after it written in
// capitals against it ("c nine" as C9, "fourteen a" as 14A).
std::optional<std::string> label_code(std::string_view label, std::span<const std::string_view> words) {
    if (words.size() >= 2 && is_code_letter(words.front())) {
        const auto digits = digit_groups(words.subspan(1));
        if (!digits) return std::nullopt;
        return upper_letter(words.front()) + *digits;
    }
    if (words.size() >= 2 && is_code_letter(words.back()) && takes_letter_after(label)) {
        const auto digits = digit_groups(words.first(words.size() - 1));
        if (!digits) return std::nullopt;
        return *digits + upper_letter(words.back());
    }
    return digit_groups(words);
}

}  // namespace

std::optional<std::string> parse_label_number(std::string_view span) {
    constexpr std::size_t most_number_words = 6;
    const std::string_view written = trim(span);
    const std::size_t space = written.find(' ');
    if (space == std::string_view::npos || !is_numbered_label(lowercase(written.substr(0, space)))) {
        return std::nullopt;
    }
    const std::string lower = lowercase(written);
    const Words words = split_words(lower);
    if (words.size() < 2 || words.size() > most_number_words + 1 || !is_numbered_label(words[0])) return std::nullopt;
    // A lone "one" after the word is as often the pronoun ("the bus one day").
    if (words.size() == 2 && words[1] == "one") return std::nullopt;
    const auto code = label_code(words[0], WordSpan(words).subspan(1));
    if (!code) return std::nullopt;
    return std::string(split_words(written).front()) + " " + *code;
}

}  // namespace text_processing::itn::en::cardinal
