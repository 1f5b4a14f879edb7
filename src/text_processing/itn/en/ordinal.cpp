#include "text_processing/itn/en/ordinal.h"

#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/word_table.h"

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

const WordTable<std::int64_t>& ordinal_scales() {
    static const WordTable<std::int64_t> ORDINAL_SCALES = {
        {"hundredth", 100},
        {"thousandth", 1000},
        {"millionth", 1000000},
        {"billionth", 1000000000},
    };
    return ORDINAL_SCALES;
}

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
    const auto scale = find_word(ordinal_scales(), last);
    auto value = scale ? scale : find_word(ordinal_ones(), last);
    if (!value) value = find_word(ordinal_tens(), last);
    if (!value) return std::nullopt;

    std::int64_t n = *value;
    if (words.size() > 1) {
        const auto t = cardinal::words_to_int64(join_words(words, 0, words.size() - 1));
        if (!t) return std::nullopt;
        if (scale) {
            if (__builtin_mul_overflow(*t, *scale, &n)) return std::nullopt;
        } else {
            const std::int64_t unit = *value < 10 ? 10 : 100;
            if (*t % unit != 0 || __builtin_add_overflow(*t, *value, &n)) return std::nullopt;
        }
    }
    return std::to_string(n) + std::string(suffix(n));
}

}  // namespace text_processing::itn::en::ordinal
