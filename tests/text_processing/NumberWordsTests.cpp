/*
 * Checks how whole numbers become English words. chunk_to_words spells one group below 2000,
 * number_to_words covers signed 64-bit values without "and", number_to_words_and covers 128-bit
 * values with "and", and cardinal::parse turns written digits into a value said in words or into
 * digits said one by one. Values past the range throw in chunk_to_words and number_to_words_and,
 * while the parser answers with no result.
 */
#include "text_processing/tn/en/cardinal.h"
#include "text_processing/tn/en/number_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace text_processing::tn::en {
namespace {

TEST(NumberWords, Chunks) {
    // Zero gives no words here; the functions for whole numbers say "zero" themselves.
    EXPECT_EQ(chunk_to_words(0), "");
    EXPECT_EQ(chunk_to_words(7), "seven");
    EXPECT_EQ(chunk_to_words(40), "forty");
    EXPECT_EQ(chunk_to_words(45), "forty five");
    EXPECT_EQ(chunk_to_words(305), "three hundred five");
    // Hundreds count up to nineteen: 1999 is 19 hundreds and 99, and 2000 has no reading.
    EXPECT_EQ(chunk_to_words(1500), "fifteen hundred");
    EXPECT_EQ(chunk_to_words(1999), "nineteen hundred ninety nine");
    EXPECT_THROW(chunk_to_words(2000), std::out_of_range);
}

TEST(NumberWords, SignedWithoutAnd) {
    struct Case {
        std::int64_t n;
        std::string words;
    };
    // The magnitude of the smallest value is one more than the largest, so it cannot be negated
    // within 64 bits; the last words, eight and seven, tell the two ends apart.
    const Case cases[] = {
        {0, "zero"},
        {1005, "one thousand five"},
        {-42, "minus forty two"},
        {123456, "one hundred twenty three thousand four hundred fifty six"},
        {2000000, "two million"},
        {std::numeric_limits<std::int64_t>::min(),
         "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
         "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
         "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred seven"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_to_words(c.n), c.words) << static_cast<long long>(c.n);
}

TEST(NumberWords, UnsignedWithAnd) {
    struct Case {
        uint128 n;
        std::string words;
    };
    const uint128 quintillion = 1'000'000'000'000'000'000ULL;
    // "And" comes after a hundred in the last three digits when something follows it: 105 and
    // 1234567 have it, while 200, 1005 and 512000 do not. The top group may run to 1999, so 2000
    // quintillion less one is the largest value with words.
    const Case cases[] = {
        {0, "zero"},
        {105, "one hundred and five"},
        {200, "two hundred"},
        {1005, "one thousand five"},
        {512000, "five hundred twelve thousand"},
        {1234567, "one million two hundred thirty four thousand five hundred and sixty seven"},
        {quintillion * 1500, "fifteen hundred quintillion"},
        {quintillion * 2000 - 1,
         "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred ninety nine "
         "trillion nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety nine "
         "thousand nine hundred and ninety nine"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_to_words_and(c.n), c.words) << to_decimal(c.n);
    EXPECT_THROW(number_to_words_and(quintillion * 2000), std::out_of_range);
}

TEST(NumberWords, SpellDigits) {
    EXPECT_EQ(spell_digits("3.14"), "three one four");
    // Characters other than digits are passed over, the sign included: "-0,7a" leaves 0 and 7.
    EXPECT_EQ(spell_digits("-0,7a"), "zero seven");
    EXPECT_EQ(spell_digits("abc"), "");
}

TEST(WrittenCardinal, Parse) {
    struct Case {
        std::string written;
        std::optional<std::string> spoken;
    };
    // Commas are dropped wherever they stand, so "1,2345" is 12345. An unsigned number without
    // commas is said digit by digit when it starts with an extra zero or has five digits, as in
    // 007 and 10000; a comma or a minus makes it a value, so "-007" is minus seven. ASCII digits
    // alone count, and outer white space, the no-break space included, is trimmed.
    const Case cases[] = {
        {"0", "zero"},
        {"00", "zero zero"},
        {"0,0", "zero"},
        {"-0", "minus zero"},
        {"-007", "minus seven"},
        {"007", "zero zero seven"},
        {"1,,2", "twelve"},
        {",12", "twelve"},
        {"1,2345", "twelve thousand three hundred and forty five"},
        {"1,000", "one thousand"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"2024", "two thousand twenty four"},
        {"1234", "one thousand two hundred and thirty four"},
        {"9999", "nine thousand nine hundred and ninety nine"},
        {"99999", "nine nine nine nine nine"},
        {"10000", "one zero zero zero zero"},
        {"10,000", "ten thousand"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"-4,321", "minus four thousand three hundred and twenty one"},
        {" \t42\u00a0", "forty two"},
        {"1,500,000,000,000,000,000,000", "fifteen hundred quintillion"},
        {"1,999,999,999,999,999,999,999", "nineteen hundred ninety nine quintillion nine hundred ninety nine "
                                          "quadrillion nine hundred ninety nine trillion nine hundred ninety nine "
                                          "billion nine hundred ninety nine million nine hundred ninety nine "
                                          "thousand nine hundred and ninety nine"},
        // No words exist at 2×10^21 and above, nor beyond 128 bits.
        {"2,000,000,000,000,000,000,000", std::nullopt},
        {"-2000000000000000000000", std::nullopt},
        {"340,282,366,920,938,463,463,374,607,431,768,211,456", std::nullopt},
        {"+5", std::nullopt},
        {"--5", std::nullopt},
        {"5.0", std::nullopt},
        {"1 000", std::nullopt},
        {"12a", std::nullopt},
        {",", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"\u0661\u0662", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cardinal::parse(c.written), c.spoken) << c.written;
}

}  // namespace
}  // namespace text_processing::tn::en
