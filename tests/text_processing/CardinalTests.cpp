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
        {"seven forty seven", "747", "747"},
        {"five twenty", "520", "520"},
        {"nineteen eighty four", "1984", "1984"},
        {"nineteen hundred one two", "1912", "1912"},
        {"zero zero seven", "7", "7"},
        {"one two three", "123", "123"},
        {"one twenty three", "123", "123"},
        {"twenty twenty", "2020", "2020"},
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

// Words said out of a number's order are no sum of their values: a year or
// a price said in pairs is its groups side by side, as the digit-group
// reader writes them, and words that are neither stay unread. Numbers said
// in order keep their value.
TEST(SpokenCardinal, WordsOutOfOrderAreGroupsSideBySideNotASum) {
    struct Case {
        std::string phrase, plain;
    };
    const Case cases[] = {
        {"nine ninety nine", "999"},
        {"ninety nine ninety nine", "9999"},
        {"four ninety five", "495"},
        {"twenty ten", "2010"},
        {"eighteen fifty", "1850"},
        {"eleven eleven", "1111"},
        {"twenty one twenty two", "2122"},
        // More groups are as likely a list or two numbers.
        {"five ten fifteen twenty", "nothing"},
        {"nineteen ninety nine twenty", "nothing"},
        // A unit after a two-digit group could as well be a number of its own.
        {"twenty one five", "nothing"},
        {"twelve three", "nothing"},
        {"zero twenty", "nothing"},
        // In order, whatever its length.
        {"twenty five", "25"},
        {"nine hundred ninety nine", "999"},
        {"seven hundred and seventy seven thousand seven hundred and seventy seven", "777777"},
        {"nine hundred ninety nine thousand nine hundred ninety nine", "999999"},
        {"twenty one hundred", "2100"},
        {"hundred thousand", "100000"},
        // Scale words out of order, or a group too large for the scale word
        // before it, make no number.
        {"five hundred twenty twenty", "nothing"},
        {"three hundred five hundred", "nothing"},
        {"two thousand one two", "nothing"},
        {"one thousand nineteen hundred", "nothing"},
        {"two thousand million", "nothing"},
        {"thousand thousand", "nothing"},
        {"twenty hundred thousand five million", "nothing"},
        {"one hundred hundred", "nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(words_to_number(c.phrase)), c.plain) << c.phrase;
}

// A scale word after a number that already holds a larger one counts only
// the group said since it: the whole number is read, and no count before a
// scale word that stays a word is as large as the scale word itself.
TEST(SpokenCardinal, ALaterScaleWordCountsOnlyItsOwnGroup) {
    struct Case {
        std::string phrase, plain;
    };
    const Case cases[] = {
        {"two million five hundred thousand", "2500000"},
        {"one billion two hundred million", "1200000000"},
        {"three million seven hundred thousand", "3700000"},
        {"twelve million five hundred and six thousand", "12506000"},
        {"five lakh twenty thousand", "520000"},
        {"two crore fifty lakh", "25000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(words_to_number(c.phrase)), c.plain) << c.phrase;
        EXPECT_EQ(show(words_to_number_aviation(c.phrase)), c.plain) << c.phrase;
        EXPECT_EQ(show(words_to_ordered_number(c.phrase)), c.plain) << c.phrase;
    }
    EXPECT_EQ(count_before_scale("two million five hundred", "thousand"), std::nullopt);
    EXPECT_EQ(count_before_scale("one billion two hundred", "million"), std::nullopt);
    EXPECT_EQ(count_before_scale("one thousand", "thousand"), std::nullopt);
    EXPECT_EQ(count_before_scale("nine hundred ninety nine", "thousand"), 999);
    EXPECT_EQ(count_before_scale("two thousand", "million"), 2000);
}

// Only numbers said in order: digit words in a row and groups side by side
// may as well be several numbers.
TEST(SpokenCardinal, OrderedReaderTakesOnlyNumbersSaidInOrder) {
    EXPECT_EQ(show(words_to_ordered_number("three hundred and sixty five")), "365");
    EXPECT_EQ(show(words_to_ordered_number("four hundred thousand and six")), "400006");
    EXPECT_EQ(show(words_to_ordered_number("a hundred and fifty")), "150");
    EXPECT_EQ(show(words_to_ordered_number("one two three four five")), "nothing");
    EXPECT_EQ(show(words_to_ordered_number("twenty twenty")), "nothing");
    EXPECT_EQ(show(words_to_ordered_number("ten and twelve")), "nothing");
    EXPECT_EQ(show(words_to_ordered_number("nineteen hundred one two")), "nothing");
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
    // The largest number said in order stays far inside the range.
    EXPECT_EQ(show(words_to_number("nineteen hundred ninety nine sextillion nine hundred quintillion")),
              "1999900000000000000000000");
    // Repeated scale words are no number said in order, however large.
    EXPECT_EQ(show(words_to_number(repeated("sextillion", 30) + "sextillion sextillion")), "nothing");
    EXPECT_EQ(show(words_to_number("one " + repeated("hundred", 20))), "nothing");
    // A long chain of counted hundreds is turned away without deep recursion.
    EXPECT_EQ(show(words_to_number(repeated("nineteen hundred", 100000) + "five")), "nothing");
    EXPECT_EQ(show(words_to_number(repeated("nineteen hundred", 100000) + "five apples")), "nothing");
}

TEST(SpokenCardinal, CountedHundredsFallBackToTheGeneralReading) {
    EXPECT_EQ(show(grammatical_words_to_number({"fifteen", "hundred"})), "1500");
    EXPECT_EQ(show(grammatical_words_to_number({"ninety", "hundred"})), "9000");
    EXPECT_EQ(show(grammatical_words_to_number({"five", "hundred"})), "500");
    // The rest's digit string overflows, and the words said in their order
    // are no number either.
    EXPECT_EQ(show(words_to_number("nineteen hundred " + repeated("one", 50))), "nothing");
    EXPECT_EQ(show(words_to_number("nineteen hundred one two")), "1912");
    EXPECT_EQ(show(words_to_number("nineteen hundred twenty twenty")), "nothing");
    EXPECT_EQ(show(words_to_number("nineteen hundred nineteen hundred")), "nothing");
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
