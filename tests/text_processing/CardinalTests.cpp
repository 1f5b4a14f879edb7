#include "text_processing/itn/en/cardinal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing::itn::en::cardinal {
namespace {

std::string show(const std::optional<int128>& value) { return value ? to_decimal(*value) : "nothing"; }

std::string repeated(const std::string& phrase, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += phrase + " ";
    return text;
}

TEST(SpokenCardinal, BothReadersOnOnePhraseTable) {
    struct Case {
        std::string phrase, plain, aviation;
    };
    const Case cases[] = {
        {"seven forty seven", "54", "747"},
        {"five twenty", "25", "520"},
        {"nineteen eighty four", "103", "1984"},
        {"nineteen hundred one two", "1912", "1912"},
        {"zero zero seven", "7", "7"},
        {"one two three", "123", "123"},
        {"one twenty three", "24", "123"},
        {"twenty twenty", "40", "2020"},
        {"two thousand twenty", "2020", "2020"},
        {"nineteen hundred", "1900", "1900"},
        {"a hundred and five", "105", "105"},
        {"One Hundred AND five", "105", "105"},
        {"thousand", "1000", "1000"},
        {"zero thousand", "1000", "1000"},
        {"oh five", "5", "5"},
        {"twenty three hundred five", "2305", "2305"},
        {"three million two hundred thousand and one", "3200001", "3200001"},
        {"fifteen lakh", "1500000", "1500000"},
        {"one sextillion", "1000000000000000000000", "1000000000000000000000"},
        {"twenty apples", "nothing", "nothing"},
        {"a and", "nothing", "nothing"},
        {"", "nothing", "nothing"},
        {"oh", "nothing", "nothing"},
        {repeated("one hundred", 20), "nothing", "nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(words_to_number(c.phrase)), c.plain) << c.phrase;
        EXPECT_EQ(show(words_to_number_aviation(c.phrase)), c.aviation) << c.phrase;
    }
}

// "and" stays inside a number after "hundred" or a larger scale word before
// a smaller amount; anywhere else it joins two numbers, which are not added
// up or written side by side.
TEST(SpokenCardinal, AndInsideOneNumberOrBetweenTwo) {
    struct Case {
        std::string phrase, plain, aviation;
    };
    const Case cases[] = {
        {"three hundred and forty", "340", "340"},
        {"two thousand and five", "2005", "2005"},
        {"nineteen hundred and five", "1905", "1905"},
        {"one hundred and twenty five thousand", "125000", "125000"},
        {"one million and fifty thousand", "1050000", "1050000"},
        {"two thousand and five hundred", "2500", "2500"},
        {"one hundred and", "100", "100"},
        {"ten and twelve", "nothing", "nothing"},
        {"five and six", "nothing", "nothing"},
        {"fifty and sixty", "nothing", "nothing"},
        {"twelve and fourteen", "nothing", "nothing"},
        {"forty and forty one", "nothing", "nothing"},
        {"five hundred and six hundred", "nothing", "nothing"},
        {"ten thousand and twenty thousand", "nothing", "nothing"},
        {"two hundred and twelve and three hundred and five", "nothing", "nothing"},
        {"one hundred and twenty and five", "nothing", "nothing"},
        {"and ten", "nothing", "nothing"},
        {"ten and", "nothing", "nothing"},
        {"one and a", "nothing", "nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(words_to_number(c.phrase)), c.plain) << c.phrase;
        EXPECT_EQ(show(words_to_number_aviation(c.phrase)), c.aviation) << c.phrase;
    }
    // A count before a scale word that stays a word: its "and" is judged
    // with the scale word after it.
    EXPECT_EQ(count_before_scale("one hundred and twenty five", "thousand"), 125);
    EXPECT_EQ(count_before_scale("five", "million"), 5);
    EXPECT_EQ(count_before_scale("one thousand and five", "million"), std::nullopt);
    EXPECT_EQ(count_before_scale("ten thousand and twenty", "thousand"), std::nullopt);
    EXPECT_EQ(count_before_scale("ten and twenty", "thousand"), std::nullopt);
}

TEST(SpokenCardinal, ValuesBeyondTheSignedRangeGiveNothing) {
    // 2^127 - 1 has 39 digits; one more digit word overflows.
    const std::string max = "one seven zero one four one one eight three four six zero four six nine two three one "
                            "seven three one six eight seven three zero three seven one five eight eight four one "
                            "zero five seven two seven";
    EXPECT_EQ(show(words_to_number(max)), "170141183460469231731687303715884105727");
    EXPECT_EQ(show(words_to_number(max + " one")), "nothing");
    EXPECT_EQ(show(words_to_number(repeated("nine", 40))), "nothing");
    EXPECT_EQ(show(words_to_number_aviation(repeated("ninety nine", 20))), "nothing");
    EXPECT_EQ(show(words_to_number(repeated("sextillion", 30) + "sextillion sextillion")), "32000000000000000000000");
    EXPECT_EQ(show(words_to_number("one " + repeated("hundred", 19))), "1" + std::string(38, '0'));
    EXPECT_EQ(show(words_to_number("one " + repeated("hundred", 20))), "nothing");
    // A long chain of counted hundreds is read without deep recursion.
    EXPECT_EQ(show(words_to_number(repeated("nineteen hundred", 100000) + "five")), "190000005");
    EXPECT_EQ(show(words_to_number(repeated("nineteen hundred", 100000) + "five apples")), "nothing");
}

TEST(SpokenCardinal, CountedHundredsFallBackToTheGeneralReading) {
    EXPECT_EQ(show(grammatical_words_to_number({"fifteen", "hundred"})), "1500");
    EXPECT_EQ(show(grammatical_words_to_number({"ninety", "hundred"})), "9000");
    EXPECT_EQ(show(grammatical_words_to_number({"five", "hundred"})), "500");
    // The rest's digit string overflows, so the words are added up instead.
    EXPECT_EQ(show(words_to_number("nineteen hundred " + repeated("one", 50))), "1950");
    EXPECT_EQ(show(grammatical_words_to_number({})), "nothing");
}

TEST(SpokenCardinal, DigitWords) {
    EXPECT_EQ(single_digit_char("o"), '0');
    EXPECT_EQ(single_digit_char("oh"), '0');
    EXPECT_EQ(single_digit_char("zero"), '0');
    EXPECT_EQ(single_digit_char("nine"), '9');
    EXPECT_EQ(single_digit_char("ten"), std::nullopt);
    EXPECT_EQ(single_digit_char("Nine"), std::nullopt);
}

TEST(SpokenCardinal, ParseWithReading) {
    struct Case {
        std::string span;
        std::optional<std::string> plain;
    };
    const Case cases[] = {
        {"ZERO", "ZERO"},
        {"  Zero ", "Zero"},
        {"minus zero", "-0"},
        {"TWELVE", "TWELVE"},
        {"Twelve", "Twelve"},
        {"twelve", "12"},
        {"Thirteen", "13"},
        {"negative eleven", "-11"},
        {"negative", std::nullopt},
        {"minus", std::nullopt},
        {"  Minus Twenty One ", "-21"},
        {"minus  five", "-5"},
        {"plus five", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_with_reading(c.span, words_to_number), c.plain) << c.span;
    EXPECT_EQ(parse_with_reading("one twenty three", words_to_number_aviation), "123");
}

}  // namespace
}  // namespace text_processing::itn::en::cardinal
