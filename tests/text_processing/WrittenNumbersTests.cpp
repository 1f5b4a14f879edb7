/*
 * Checks how ordinals, decimals and fractions are turned into words, and where each reader must
 * give nothing so that the text is left for something else. Tables of written and spoken pairs run
 * through one shared checker, with the parser passed in as a function pointer. The step from
 * cardinal to ordinal words is also tested by itself. Several rows sit right at the signed 64-bit
 * limit.
 */
#include "text_processing/tn/en/decimal.h"
#include "text_processing/tn/en/fraction.h"
#include "text_processing/tn/en/ordinal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing::tn::en {
namespace {

using WrittenNumbersParser = std::optional<std::string> (*)(std::string_view);

// A null expectation differs from an empty string: a parser that returned "" would still fail a
// nullptr row.
struct WrittenNumbersCase {
    const char* written;
    const char* spoken;  // nullptr: the parser gives nothing
};

// Rows are independent and their expectations non-fatal, so one run lists every mismatch in a
// table.
void written_numbers_check(WrittenNumbersParser parse, std::initializer_list<WrittenNumbersCase> cases) {
    for (const WrittenNumbersCase& c : cases) {
        const auto result = parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            // The marker text matches no row, so a parser that gives nothing fails here with a
            // clear message.
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

// The suffix is judged on the last two digits, so 11, 12, 13 and 112 take "th" in spite of their
// last digit. A wrong suffix is not refused: the number is read and the letters follow, as in
// "twenty two st". Commas are dropped wherever they stand, which makes "1,2,3rd" 123. Capital
// suffixes and signs are refused, and so is a number past 9223372036854775807.
TEST(WrittenOrdinal, ReadsMatchingSuffixesAndSpellsMismatches) {
    written_numbers_check(ordinal::parse, {
        {"1st", "first"},
        {"22nd", "twenty second"},
        {"103rd", "one hundred third"},
        {"11th", "eleventh"},
        {"12th", "twelfth"},
        {"13th", "thirteenth"},
        {"112th", "one hundred twelfth"},
        {"101st", "one hundred first"},
        {"1,000th", "one thousandth"},
        {"0th", "zeroth"},
        {"007th", "seventh"},
        {" 21st ", "twenty first"},
        {"1th", "one th"},
        {"22st", "twenty two st"},
        {"101th", "one zero one th"},
        {"1,2,3rd", "one hundred twenty third"},
        {"9223372036854775807th", "nine quintillion two hundred twenty three quadrillion three hundred seventy two "
                                  "trillion thirty six billion eight hundred fifty four million seven hundred "
                                  "seventy five thousand eight hundred seventh"},
        {"1ST", nullptr},
        {"2Nd", nullptr},
        {"21 st", nullptr},
        {"+1st", nullptr},
        {"1.5th", nullptr},
        {"1st-class", nullptr},
        {"st", nullptr},
        {"1", nullptr},
        {"", nullptr},
        {"9223372036854775808th", nullptr},
    });
}

// Only the last word changes, and the text before it keeps its double spaces. The lookup is
// case-sensitive, so "One" is not found and just gains "th". A blank string has no last word and
// returns as it came.
TEST(WrittenOrdinal, CardinalWordsBecomeOrdinalWords) {
    EXPECT_EQ(cardinal_to_ordinal("twenty one"), "twenty first");
    EXPECT_EQ(cardinal_to_ordinal("one hundred"), "one hundredth");
    EXPECT_EQ(cardinal_to_ordinal("minus two"), "minus second");
    EXPECT_EQ(cardinal_to_ordinal("one  quadrillion"), "one  quadrillionth");
    EXPECT_EQ(cardinal_to_ordinal("zero"), "zeroth");
    EXPECT_EQ(cardinal_to_ordinal("  "), "  ");
    EXPECT_EQ(cardinal_to_ordinal("One"), "Oneth");
    EXPECT_EQ(number_to_ordinal_words(100), "one hundredth");
}

// Digits after the point are read one by one and trailing zeros are kept, so -2.50 ends in "five
// zero". A single scale letter written against the number needs a decimal point: "1.5M" reads,
// "2M" does not, yet "2bn" does. After a space, a capital such as K stays a letter. A plain whole
// number is refused, having neither point nor scale.
TEST(WrittenDecimal, PointsScaleWordsAndLetters) {
    written_numbers_check(decimal::parse, {
        {"3.14", "three point one four"},
        {"0.5", "zero point five"},
        {".5", "point five"},
        {"-.5", "minus point five"},
        {"-2.50", "minus two point five zero"},
        {"123.45", "one hundred twenty three point four five"},
        {"1.5 million", "one point five million"},
        {"5billion", "five billion"},
        {"-3 trillion", "minus three trillion"},
        {"2.5 K", "two point five K"},
        {"2.5 G", "two point five G"},
        {"7 quadrillion", "seven quadrillion"},
        {"5.", nullptr},
        {"-", nullptr},
        {"1.2.3", nullptr},
        {"7", nullptr},
        {"billion", nullptr},
        {"1.5 millions", nullptr},
        {"2.5 k", nullptr},
        {"2.5K", nullptr},
        {"1,000.5", nullptr},
        {"1. 5", nullptr},
        {"9223372036854775808.5", nullptr},
        {"9223372036854775808 million", nullptr},
        // Scales written against the number.
        {"1.5M", "one point five million"},
        {"2bn", "two billion"},
        {"2M", nullptr},
        {"3.4bn", "three point four billion"},
        {"2.5B", "two point five billion"},
        {"2B", nullptr},
        {"M", nullptr},
        {"1.5.2M", nullptr},
        {"abcM", nullptr},
    });
}

// The denominator is plural unless the numerator is exactly one, hence "zero fifths" and "minus
// one halves". A half after a whole number becomes "a half", but a quarter stays "one quarter". A
// sign must touch its digits, so "- 1/2" is refused. Anything left after the fraction, such as
// "cup", also refuses the whole text.
TEST(WrittenFraction, FractionsAndMixedNumbers) {
    written_numbers_check(fraction::parse, {
        {"1/2", "one half"},
        {"1 / 2", "one half"},
        {"3/4", "three quarters"},
        {"1/3", "one third"},
        {"2/3", "two thirds"},
        {"5/8", "five eighths"},
        {"1/10", "one tenth"},
        {"7/100", "seven one hundredths"},
        {"3/1", "three over one"},
        {"1 1/2", "one and a half"},
        {"2 3/4", "two and three quarters"},
        {"1 1/4", "one and one quarter"},
        {"101 1/2", "one hundred one and a half"},
        {"1/4th", "one quarter"},
        {"1/4TH", "one quarter"},
        {"0/5", "zero fifths"},
        {"1/0", "one zeroth"},
        {"-1/2", "minus one halves"},
        {"1/-2", "one minus second"},
        {"+3/4", "three quarters"},
        {"1/2/3", nullptr},
        {"1/2 cup", nullptr},
        {"1/2\xE2\x82\xAC", nullptr},
        {"1/", nullptr},
        {"-/2", nullptr},
        {"1/2.5", nullptr},
        {"- 1/2", nullptr},
        {"12", nullptr},
        {"1/9223372036854775808", nullptr},
    });
}

}  // namespace
}  // namespace text_processing::tn::en
