/*
 * Reads spoken ordinals by looking up the last word as an ordinal and reading the words before it
 * as a cardinal number, then multiplying or adding the two. parse does this for a span that is an
 * ordinal as a whole. parse_before_noun_or_month finds the ordinal inside a longer phrase, hands
 * just those words to parse, and puts the result back among the other words as they were written.
 * The lookup tables are built on first use and never change.
 */
#include "text_processing/itn/en/ordinal.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/date.h"
#include "text_processing/itn/en/word_table.h"

#include <algorithm>
#include <cstdint>

namespace text_processing::itn::en::ordinal {

namespace {

const WordTable<std::int64_t>& ordinal_ones() {
    static const WordTable<std::int64_t> ORDINAL_ONES = {
        {"zeroth", 0},       {"first", 1},       {"second", 2},       {"third", 3},         {"fourth", 4},
        {"fifth", 5},        {"sixth", 6},       {"seventh", 7},      {"eighth", 8},        {"ninth", 9},
        {"tenth", 10},       {"eleventh", 11},   {"twelfth", 12},     {"thirteenth", 13},   {"fourteenth", 14},
        {"fifteenth", 15},   {"sixteenth", 16},  {"seventeenth", 17}, {"eighteenth", 18},   {"nineteenth", 19},
    };
    return ORDINAL_ONES;
}

const WordTable<std::int64_t>& ordinal_tens() {
    static const WordTable<std::int64_t> ORDINAL_TENS = {
        {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
        {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
    };
    return ORDINAL_TENS;
}

// Kept apart from the ones and tens because these values multiply the number before them, while
// the others are added to it.
const WordTable<std::int64_t>& ordinal_scales() {
    static const WordTable<std::int64_t> ORDINAL_SCALES = {
        {"hundredth", 100},
        {"thousandth", 1000},
        {"millionth", 1000000},
        {"billionth", 1000000000},
    };
    return ORDINAL_SCALES;
}

// 11, 12 and 13 are tested before the last digit: 111 gives "th", though 21 gives "st".
std::string_view suffix(std::int64_t n) {
    const std::int64_t last_two = n % 100;
    if (last_two >= 11 && last_two <= 13) return "th";
    switch (n % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = lowercase(span);
    const std::vector<std::string_view> words = split_words(lower);
    if (words.empty()) return std::nullopt;
    const std::string_view last = words.back();
    // `scale` is kept beside `value` because it later decides between multiplying and adding.
    const auto scale = find_word(ordinal_scales(), last);
    auto value = scale ? scale : find_word(ordinal_ones(), last);
    if (!value) value = find_word(ordinal_tens(), last);
    if (!value) return std::nullopt;

    // A lone ordinal word keeps its table value, so "hundredth" gives "100th".
    std::int64_t n = *value;
    if (words.size() > 1) {
        const auto t = cardinal::words_to_int64(join_words(words, 0, words.size() - 1));
        if (!t) return std::nullopt;
        if (scale) {
            if (__builtin_mul_overflow(*t, *scale, &n)) return std::nullopt;
        } else {
            // The number before must leave room for the last word. For "twenty first", 20 % 10 is
            // 0 and the sum is 21; for "twenty tenth" the unit is 100 and 20 % 100 is not 0, so
            // nothing is returned. "five first" fails in the same way with 5 % 10.
            const std::int64_t unit = *value < 10 ? 10 : 100;
            if (*t % unit != 0 || __builtin_add_overflow(*t, *value, &n)) return std::nullopt;
        }
    }
    return std::to_string(n) + std::string(suffix(n));
}

namespace {

// Nouns after which an ordinal is written in figures ("3rd floor", "2nd place").
bool takes_written_ordinal(std::string_view lower_noun) {
    static const WordTable<bool> NOUNS = {
        {"floor", true},    {"place", true},       {"grade", true},    {"street", true},  {"avenue", true},
        {"birthday", true}, {"anniversary", true}, {"century", true},  {"edition", true}, {"round", true},
        {"inning", true},   {"lap", true},         {"semester", true}, {"gear", true},    {"base", true},
        {"prize", true},    {"amendment", true},   {"division", true}, {"seed", true},    {"district", true},
        {"precinct", true}, {"ward", true},
    };
    return NOUNS.contains(lower_noun);
}

// words[from, to) as one ordinal of at most four words.
std::optional<std::string> ordinal_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    // The range is empty when "of" is the first word read, as in "the of May". Four words are
    // enough for "one hundred twenty first".
    if (to <= from || to - from > 4) return std::nullopt;
    return parse(join_words(words, from, to));
}

}  // namespace

std::optional<std::string> parse_before_noun_or_month(std::string_view span) {
    const std::string_view written = trim(span);
    // Most spans of a sentence end in no such noun and hold no "of": they go at once.
    const std::size_t last_space = written.rfind(' ');
    if (last_space == std::string_view::npos) return std::nullopt;
    // Tests the last word and the presence of "of" before any splitting; the full checks below
    // still decide.
    if (!holds_inner_word(written, "of") && !takes_written_ordinal(lowercase(written.substr(last_space + 1)))) {
        return std::nullopt;
    }
    const std::vector<std::string_view> written_words = split_words(written);
    const std::string lower = lowercase(written);
    const std::vector<std::string_view> words = split_words(lower);
    // The indexes found in the lower-case words are used on the written words, so both lists must
    // have the same length.
    if (words.size() < 2 || words.size() != written_words.size()) return std::nullopt;
    // A leading "the" is skipped for the date form and copied back later; the noun form refuses
    // it.
    const std::size_t start = words[0] == "the" ? 1 : 0;
    const auto of = std::find(words.begin() + static_cast<std::ptrdiff_t>(start), words.end(), "of");
    // Once an "of" is found the phrase must be a date: without a month right after it, nothing is
    // returned and the noun form is not tried.
    if (of != words.end()) {
        const std::size_t at = static_cast<std::size_t>(of - words.begin());
        if (at + 1 >= words.size() || !date::find_month(words[at + 1])) return std::nullopt;
        const auto day = ordinal_words(words, start, at);
        if (!day) return std::nullopt;
        std::string text;
        if (start == 1) text.append(written_words[0]).push_back(' ');
        text.append(*day).append(" ").append(written_words[at]).append(" ").append(written_words[at + 1]);
        // All words after the month must together read as a year; one that does not fit rejects
        // the whole phrase rather than being copied along.
        if (at + 2 < words.size()) {
            const auto year = date::parse_year_number(join_words(words, at + 2, words.size()));
            if (!year) return std::nullopt;
            text.append(" ").append(std::to_string(*year));
        }
        return text;
    }
    // "third floor" becomes "3rd floor", while "the third floor" gives nothing here.
    if (start == 1 || !takes_written_ordinal(words.back())) return std::nullopt;
    const auto ordinal = ordinal_words(words, 0, words.size() - 1);
    if (!ordinal) return std::nullopt;
    return *ordinal + " " + std::string(written_words.back());
}

}  // namespace text_processing::itn::en::ordinal
