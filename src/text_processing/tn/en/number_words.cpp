/*
 * Builds number words by taking off scale groups from quintillion down to thousand, passing each
 * group's count to chunk_to_words and joining the pieces with single spaces. number_to_words
 * covers signed 64-bit values without "and"; number_to_words_and covers wider unsigned values and
 * puts "and" in the final group alone. A zero chunk yields no words, so both answer zero before
 * their loops. spell_digits stands apart and reads one character at a time.
 */
#include "text_processing/tn/en/number_words.h"

#include <array>
#include <stdexcept>

namespace text_processing::tn::en {

namespace {

constexpr std::array<std::string_view, 20> ONES = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
};

constexpr std::array<std::string_view, 10> TENS = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety",
};

struct Scale {
    std::uint64_t value;
    std::string_view word;
};

constexpr std::array<Scale, 6> SCALES = {{
    {1'000'000'000'000'000'000ULL, "quintillion"},
    {1'000'000'000'000'000ULL, "quadrillion"},
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};

// Only the quintillion count can pass 999, and chunk_to_words takes at most 1999, so the first
// value out of reach is 2000 quintillion. The product is formed in 128 bits because it does not
// fit in 64.
const uint128 and_limit = static_cast<uint128>(2'000'000'000'000'000'000ULL) * 1000;

// Ignoring an empty word keeps a zero chunk from leaving a stray space.
void append_word(std::string& text, std::string_view word) {
    if (word.empty()) return;
    if (!text.empty()) text.push_back(' ');
    text.append(word);
}

void append_scale_group(std::string& text, std::uint32_t count, std::string_view scale) {
    append_word(text, chunk_to_words(count));
    append_word(text, scale);
}

}  // namespace

std::string chunk_to_words(std::uint32_t n) {
    if (n > 1999) throw std::out_of_range("chunk_to_words: " + std::to_string(n) + " is above 1999");
    std::string words;
    // The hundreds count can reach 19, which ONES still covers: 1500 takes ONES[15] and gives
    // "fifteen hundred".
    if (n >= 100) {
        append_word(words, ONES[n / 100]);
        append_word(words, "hundred");
    }
    const std::uint32_t rest = n % 100;
    if (rest < 20) {
        if (rest != 0) append_word(words, ONES[rest]);
    } else {
        append_word(words, TENS[rest / 10]);
        if (rest % 10 != 0) append_word(words, ONES[rest % 10]);
    }
    return words;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0) return "zero";
    // Unsigned negation, so the most negative value has its magnitude too.
    std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string words;
    // Scales must run from largest to smallest: each remainder is below the scale just used, so
    // the next count stays under 1000. 1005 gives "one thousand" and leaves 5 for the step after
    // the loop.
    for (const Scale& scale : SCALES) {
        if (m < scale.value) continue;
        append_scale_group(words, static_cast<std::uint32_t>(m / scale.value), scale.word);
        m %= scale.value;
    }
    if (m > 0) append_word(words, chunk_to_words(static_cast<std::uint32_t>(m)));
    return n < 0 ? "minus " + words : words;
}

std::string number_to_words_and(uint128 n) {
    if (n >= and_limit) throw std::out_of_range("number_to_words_and: " + to_decimal(n) + " is 2e21 or above");
    if (n == 0) return "zero";
    std::string words;
    for (const Scale& scale : SCALES) {
        if (n < scale.value) continue;
        const uint128 count = n / scale.value;
        append_scale_group(words, static_cast<std::uint32_t>(count), scale.word);
        n -= count * scale.value;
    }
    const auto rest = static_cast<std::uint32_t>(n);
    // The last group is spelled out here because chunk_to_words has no "and": 105 gives "one
    // hundred and five", while 1005 leaves 5, has no hundreds and gets no "and".
    if (rest >= 100) {
        append_word(words, ONES[rest / 100]);
        append_word(words, "hundred");
        if (rest % 100 != 0) {
            append_word(words, "and");
            append_word(words, chunk_to_words(rest % 100));
        }
    } else if (rest > 0) {
        append_word(words, chunk_to_words(rest));
    }
    return words;
}

std::string spell_digits(std::string_view text) {
    std::string words;
    for (char c : text) {
        if (c >= '0' && c <= '9') append_word(words, ONES[static_cast<std::size_t>(c - '0')]);
    }
    return words;
}

}  // namespace text_processing::tn::en
