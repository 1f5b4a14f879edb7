/*
 * Checks the readers for numbers, ordinals, fractions, money, measures, punctuation and fixed
 * phrases, plus those that handle numbers in labels and street addresses. Tables of phrases go
 * through one helper that calls a single parser and compares optional results, an empty one
 * meaning that the parser declines. Many rows guard against a plausible but wrong number, such as
 * two amounts joined by "and" being added up. The parsers are called directly, so nothing here
 * depends on the order in which a caller would try them.
 */
#include "text_processing/itn/en/address.h"
#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/decimal.h"
#include "text_processing/itn/en/fraction.h"
#include "text_processing/itn/en/measure.h"
#include "text_processing/itn/en/money.h"
#include "text_processing/itn/en/ordinal.h"
#include "text_processing/itn/en/punctuation.h"
#include "text_processing/itn/en/whitelist.h"
#include "text_processing/itn/en/word.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::itn::en {
namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

// A parser may accept a phrase and return it unchanged, as punctuation::noun_use does. An empty
// `written` stands for the other outcome, that the phrase was not recognised.
struct Case {
    std::string phrase;
    std::optional<std::string> written;
};

// The parser receives a view into `phrase`. The table outlives the loop, so the view stays valid
// during the call and the comparison.
void expectAll(Parser parse, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(parse(c.phrase), c.written) << "\"" << c.phrase << "\"";
}

// A bare nullopt_t compares with an optional of whatever value type, so the direct checks below
// can use it without naming the type a function returns.
const std::nullopt_t nothing = std::nullopt;

TEST(SpokenOrdinal, Parse) {
    // The suffix follows the last two digits: 22 takes "nd", but 112 and 113 take "th". After a
    // tens word comes a single unit, so "twenty tenth" is declined. Nine quintillion alone fits
    // into 64 signed bits, but times a billion it does not, so the range has to hold after the
    // scale word is applied too.
    expectAll(ordinal::parse, {
        {"twenty second", "22nd"}, {"one hundred twelfth", "112th"}, {"two hundredth", "200th"},
        {"twenty zeroth", "20th"}, {"zeroth", "0th"}, {"one hundred tenth", "110th"},
        {"twenty first", "21st"}, {"one hundred and first", "101st"}, {"eleventh", "11th"},
        {"Second", "2nd"}, {"three thousandth", "3000th"}, {"one hundred thirteenth", "113th"},
        {"twenty tenth", nothing}, {"five first", nothing}, {"a second", nothing}, {"twenty", nothing},
        {"", nothing},
        // Beyond the signed 64-bit range.
        {"nine quintillion billionth", nothing}, {"one sextillion first", nothing},
    });
}

TEST(SpokenOrdinal, BeforeANounOrAsTheDayOfAMonth) {
    // An article is accepted before the day of a month but not before a noun: "the second of May"
    // is written, "the third floor" is not. What follows the month must read as a year, so "twenty
    // twenty" becomes 2020 and "banana" makes the whole phrase fail.
    expectAll(ordinal::parse_before_noun_or_month, {
        {"third floor", "3rd floor"}, {"second place", "2nd place"}, {"twenty first Birthday", "21st Birthday"},
        {"the second of May", "the 2nd of May"}, {"The fifth of june", "The 5th of june"},
        {"twenty second of May twenty twenty", "22nd of May 2020"}, {"first of july", "1st of july"},
        // Nouns that keep the ordinal a word, and what is no day of a month.
        {"first time", nothing}, {"second chance", nothing}, {"the third floor", nothing},
        {"first quarter of twenty twenty four", nothing}, {"the second of the month", nothing},
        {"the second of May banana", nothing}, {"second", nothing}, {"two floor", nothing}, {"", nothing},
    });
}

TEST(SpokenCardinal, NumbersAfterALabel) {
    // Number groups are set side by side: "seven forty seven" is 7 and 47, so 747. A number with
    // "hundred" is read as a whole, so "one hundred and five" is 105. The label must come first,
    // "room one" stays in words, and seven digits are too many. A trailing "a" is not taken after
    // just any label and number: "seat fourteen a" is written, "bus nine a" is not.
    expectAll(cardinal::parse_label_number, {
        {"apartment three oh five", "apartment 305"}, {"Room two oh one", "Room 201"},
        {"flight seven forty seven", "flight 747"}, {"unit four twelve", "unit 412"},
        {"suite twelve hundred", "suite 1200"}, {"gate twenty", "gate 20"}, {"room one", nothing},
        {"room one hundred and five", "room 105"},
        {"room service", nothing}, {"room for two", nothing}, {"the room five", nothing}, {"apartment", nothing},
        {"flight one two three four five six seven", nothing},
        // One letter said before or after the number joins it in capitals.
        {"gate c nine", "gate C9"}, {"seat fourteen a", "seat 14A"}, {"Row b twelve", "Row B12"},
        {"platform nine b", "platform 9B"}, {"gate c", nothing}, {"seat a b", nothing}, {"row b c twelve", nothing},
        {"bus nine a", nothing}, {"route c nine", "route C9"},
    });
}

TEST(SpokenAddress, HouseNumbersBeforeAStreet) {
    // A street name must stand between the number and the street word, and the street word must
    // end the phrase. So "three fifteen street" and "three fifteen elm road trip" both fail. Five
    // digits said one by one are also declined here.
    expectAll(address::parse_house_number, {
        {"three fifteen elm street", "315 elm street"}, {"one twenty three Main Street", "123 Main Street"},
        {"twelve oak drive", "12 oak drive"}, {"sixteen hundred pennsylvania avenue", "1600 pennsylvania avenue"},
        {"two two one baker street", "221 baker street"}, {"ten downing street", "10 downing street"},
        // The street's own name is no house number, nor are phrases or counts.
        {"forty second street", nothing}, {"fifth avenue", nothing}, {"two miles down main street", nothing},
        {"three fifteen street", nothing}, {"elm street", nothing}, {"one two three four five elm street", nothing},
        {"three fifteen elm road trip", nothing}, {"a two way street", nothing}, {"two way street", nothing},
        {"one more street", nothing}, {"", nothing},
    });
}

TEST(SpokenAddress, DigitsSaidOneByOne) {
    // The result is text, so a leading zero survives: "zero four five" gives "045". "oh" counts as
    // zero inside or at the end of a run but cannot open one. Two digits are too few, and a single
    // word that is no digit spoils the run.
    expectAll(address::parse_digit_run, {
        {"one zero zero zero one", "10001"}, {"zero four five", "045"}, {"nine oh two one oh", "90210"},
        {"one two", nothing}, {"oh one two", nothing}, {"one twenty three", nothing}, {"one two three a", nothing},
        {"", nothing},
    });
}

TEST(SpokenPunctuation, MarkNamesUsedAsNouns) {
    // Accepted phrases come back exactly as said, capitals included. The value itself is the
    // answer: the name of the mark is used as a noun here and stays a word. The mark must end the
    // phrase, so "a comma splice" is declined.
    expectAll(punctuation::noun_use, {
        {"a comma", "a comma"}, {"grace period", "grace period"}, {"a dash", "a dash"},
        {"big plus", "big plus"}, {"The Period", "The Period"}, {"a question mark", "a question mark"},
        {"comma", nothing}, {"milk comma", nothing}, {"the grace", nothing}, {"two plus", nothing},
        {"a comma splice", nothing}, {"", nothing},
    });
}

TEST(SpokenDecimal, Parse) {
    // Without a whole part no zero is added, so "point five" gives ".5". The scale word stays a
    // word with its capitals, and it is found even when joined to the number, as in "twomillion".
    // It needs an amount in front, and digits must follow "point". A whole part beyond 64 bits,
    // such as ten sextillion, is declined.
    expectAll(decimal::parse, {
        {"one point five", "1.5"}, {"zero point o five", "0.05"}, {"point five", ".5"},
        {"minus two point two five", "-2.25"}, {"one point twenty five", "1.205"}, {"negative point five", "-.5"},
        {"two million", "2 million"}, {"Two Million", "2 Million"}, {"five thousand", "5 thousand"},
        {"twomillion", "2 million"}, {"one point five billion", "1.5 billion"}, {" ONE POINT FIVE ", "1.5"},
        {"million", nothing}, {"one point", nothing}, {"one point point five", nothing}, {"point", nothing},
        {"one point apples", nothing}, {"ten sextillion point five", nothing},
    });
}

TEST(SpokenFraction, Parse) {
    // A singular denominator needs the numerator one: "two third" fails, while "one thirds" is
    // tolerated. The last word is the denominator and the rest the numerator, so "twenty one
    // fiftieths" is 21/50. "second" is not read as a denominator.
    expectAll(fraction::parse, {
        {"one third", "1/3"}, {"one thirds", "1/3"}, {"three quarters", "3/4"}, {"one half", "1/2"},
        {"five halves", "5/2"}, {"seven hundredths", "7/100"}, {"  One   QUARTER ", "1/4"},
        {"twenty one fiftieths", "21/50"},
        {"two third", nothing}, {"zero fifths", nothing}, {"one hundredth", nothing}, {"halfs", nothing},
        {"one halfs", nothing}, {"one second", nothing}, {"thirds", nothing},
    });
}

// A numerator phrase holding "and" is a whole number and a fraction, which
// the fraction reader does not read: the whole number would be taken for
// the numerator.
TEST(SpokenFraction, NoNumeratorHoldsAnd) {
    // With "and" allowed in the numerator, "one thousand and three quarters" would come out as
    // 1003/4. The last row shows that "and" makes the difference: "one hundred one thirds" is
    // still 101/3.
    expectAll(fraction::parse, {
        {"one and a half", nothing}, {"two and a half", nothing}, {"three and three quarters", nothing},
        {"one and one third", nothing}, {"one thousand and three quarters", nothing},
        {"one hundred and one thirds", nothing}, {"and a half", nothing},
        {"one hundred one thirds", "101/3"},
    });
}

// The whole number in digits, the fraction as the fraction reader writes it
// or as said; never one number.
TEST(SpokenFraction, WholeNumberBeforeAFraction) {
    // The last "and" divides the phrase, so "one hundred and five and a half" splits into 105 and
    // "a half". "three quarters" turns into 3/4, while a fraction said with "a" or "an" keeps its
    // words. The fraction must end the phrase, and a whole number of zero is declined.
    expectAll(fraction::parse_whole_before_fraction, {
        {"one and a half", "1 and a half"}, {"One And A Quarter", "1 And A Quarter"},
        {"two and an eighth", "2 and an eighth"}, {"ten and three quarters", "10 and 3/4"},
        {"one and one third", "1 and 1/3"}, {"one hundred and five and a half", "105 and a half"},
        {"zero and a half", nothing}, {"and a half", nothing}, {"two and a thirds", nothing},
        {"two and a second", nothing}, {"five and six", nothing}, {"one and a half hours", nothing},
        {"one half", nothing}, {"", nothing},
    });
}

TEST(SpokenDecimalAndMoney, AndBeforeTheScaleWordStandsWhereItMay) {
    // Within one amount "and" is harmless: 100 and 25 make 125 thousand. Once a scale word has
    // come before it, a second scaled amount begins, and adding the two would give a number nobody
    // said.
    expectAll(decimal::parse, {
        {"one hundred and twenty five thousand", "125 thousand"},
        {"ten thousand and twenty thousand", nothing}, {"ten million and twenty million", nothing},
    });
    expectAll(money::parse, {
        {"five hundred and six million dollars", "$506 million"},
        {"ten million and twenty million dollars", nothing}, {"ten million and twenty million yen", nothing},
        // "and" between two amounts ends the first.
        {"five dollars and ten dollars", nothing}, {"five dollars and ten cents", "$5.10"},
    });
}

// The cents may be said after "and" without a cent word; another amount
// after "and" is no count of cents.
TEST(SpokenMoney, CentsSaidAfterAnd) {
    // The count of cents is padded to two digits, so "five" becomes ".05". Without a cent word it
    // must lie between 1 and 99, hence zero and one hundred are declined. An "and" before
    // "dollars" belongs to the amount: "two hundred and fifty dollars and forty" is 250 and 40.
    expectAll(money::parse, {
        {"five dollars and twenty", "$5.20"}, {"two dollars and ninety nine", "$2.99"},
        {"twenty dollars and fifty", "$20.50"}, {"twelve dollars and fifty", "$12.50"},
        {"five dollars and ten", "$5.10"}, {"Five Dollars And Five", "$5.05"},
        {"two hundred and fifty dollars and forty", "$250.40"},
        {"five dollars and ten dollars", nothing}, {"five dollars and one hundred", nothing},
        {"five dollars and and five", nothing}, {"five dollars and", nothing}, {"five dollars and zero", nothing},
    });
}

// A scale word kept after the amount counts only an amount below its own
// value; a larger one is the whole number of dollars.
TEST(SpokenDecimalAndMoney, AScaleWordKeptCountsLessThanItself) {
    // Keeping the last scale word of "two million five hundred thousand" would leave 2000500 in
    // front of "thousand", which is declined because it is not below 1000. "two thousand million"
    // passes, as 2000 is below a million.
    expectAll(decimal::parse, {
        {"two million five hundred thousand", nothing}, {"one billion two hundred million", nothing},
        {"three million seven hundred thousand", nothing}, {"one thousand thousand", nothing},
        {"nine hundred ninety nine thousand", "999 thousand"}, {"two thousand million", "2000 million"},
        {"one point five billion", "1.5 billion"},
    });
    // For dollars an amount too large for its scale word is written out in full: one billion plus
    // 200 million gives 1200000000. Yen has no such way out, so the same amount is declined.
    expectAll(money::parse, {
        {"one billion two hundred million dollars", "$1200000000"},
        {"two million five hundred thousand dollars", "$2500000"},
        {"nine hundred million dollars", "$900 million"},
        {"one billion two hundred million yen", nothing},
    });
}

TEST(SpokenWhitelist, Parse) {
    // Some entries are replaced inside longer text, such as "doctor" or "seven eleven". Others
    // must be the entire phrase: "cat five e" is written, but "cat five e cable" is not.
    // Replacement in place keeps the outer spaces, while a match of the whole phrase ignores them.
    expectAll(whitelist::parse, {
        {"for example doctor who", "e.g. dr. who"}, {"r t x", "DOD"}, {"cat five e", "CAT5e"},
        {"  C U D N N ", "cuDNN"}, {"p c i e x eight", "PCIe x8"}, {"Doctor Smith", "Dr. Smith"},
        {"ask mister and misses jones", "ask mr. and mrs. jones"}, {"saint louis saint paul", "st. louis saint paul"},
        {"buy seven eleven", "buy 7-eleven"}, {" the s and p five hundred ", " the S&P 500 "},
        {"cat five e cable", nothing}, {"hello", nothing},
        // Whole words only.
        {"dismisses", nothing}, {"doctorate", nothing}, {"saints", nothing},
        {"the doctorate of mister jones", "the doctorate of mr. jones"},
    });
}

TEST(SpokenPunctuation, Parse) {
    // The name must fill the whole phrase apart from outer spaces, and letter case does not
    // matter. An extra word such as "now" makes the reader decline.
    expectAll(punctuation::parse, {
        {"  Question Mark ", "?"}, {"ellipsis", "..."}, {"back slash", "\\"}, {"pipe", "|"}, {"slash", "/"},
        {"double quote", "\""}, {"exclamation point now", nothing}, {"", nothing},
    });
}

TEST(SpokenWord, Parse) {
    // Either single letters before a number or a mark after it are needed, so "twenty" alone is
    // left to other readers. Letters join the number and keep their case, whereas a trailing mark
    // is set off by a space: "twenty five," gives "25 ,". "ab" is one word of two letters and does
    // not qualify.
    expectAll(word::parse, {
        {"b twenty", "b20"}, {"B c five", "Bc5"}, {"twenty five,", "25 ,"}, {"minus two?", "-2 ?"},
        {"ab twenty", nothing}, {",", nothing}, {"twenty", nothing}, {"hello,", nothing},
    });
}

TEST(SpokenMoney, Parse) {
    // "million" is kept as a word after a dollar amount, but "thousand" is written out, so "five
    // thousand dollars" is "$5000". Won and yen are read with a scale word but not without, and
    // yuan keeps its name instead of a sign. Hundreds multiply the count before them: "twelve
    // hundred" is 12 * 100.
    expectAll(money::parse, {
        {"five dollars and five cents", "$5.05"}, {"five dollars twenty", "$5.20"},
        {"five dollars and fifty cents", "$5.50"}, {"five dollars fifty cents", "$5.50"},
        {"twelve hundred dollars", "$1200"}, {"five twenty five dollars", "$525"},
        // Hundreds counted only below a hundred of them; a longer number is read whole.
        {"one thousand two hundred dollars", "$1200"}, {"two thousand five hundred dollars", "$2500"},
        {"ninety nine hundred dollars", "$9900"},
        {"two point five million dollars", "$2.5 million"}, {"Two Million Dollars", "$2 Million"},
        {"five million won", "₩5 million"}, {"five million yen", "¥5 million"}, {"five million yuan", "5 million yuan"},
        {"two point five million yuan", "2.5 million yuan"}, {"point five dollars", "$.5"},
        {"five point two five dollars", "$5.25"}, {"one dollar", "$1"}, {"one cent", "$0.01"},
        {"one cents", "$0.01"}, {"fifty cents", "$0.50"}, {"zero cents", "$0.00"},
        {"five thousand dollars", "$5000"}, {"one united states dollars and one cent", "$1.01"},
        {"one dollars", nothing}, {"five dollars one hundred", nothing}, {"five won", nothing},
        {"five yen", nothing}, {"five yuan", nothing}, {"point twenty five dollars", nothing},
        // Cent counts outside 0 to 99 would state a wrong amount.
        {"five dollars and one hundred twenty cents", nothing}, {"one hundred fifty cents", nothing},
        {"five dollars one hundred twenty cents", nothing},
        // Amounts beyond the signed 64-bit range.
        {"ten quintillion dollars", nothing}, {"ten quintillion million won", nothing},
    });
    EXPECT_EQ(money::parse_money_number("nineteen hundred"), 1900);
    // "oh" holds the tens place: 5, 0 and 5 side by side make 505.
    EXPECT_EQ(money::parse_money_number("five oh five"), 505);
    // Neighbouring digits are placed side by side, not added, so the result is 55 and not 10.
    EXPECT_EQ(money::parse_money_number("five five"), 55);
    // The digits are returned as text because the leading zero counts after a decimal point.
    EXPECT_EQ(money::parse_decimal_digits("o five oh"), "050");
    // An empty input gives an empty string, which is a value; a word that is no single digit, as
    // in the next check, is declined.
    EXPECT_EQ(money::parse_decimal_digits(""), "");
    EXPECT_EQ(money::parse_decimal_digits("ten"), nothing);
}

TEST(SpokenMeasure, Parse) {
    // Square and cubic metres take a raised digit, while square feet and miles take "sq". A prefix
    // said apart joins its unit, so "kilo watt hours" is kWh. Number and unit need not agree, as
    // "one kilometers" shows. Rates are not built from just any two units: kilograms force per
    // square centimeter is known, kilograms per square meter is declined. A rate may also lack the
    // first unit, as in "5 /m²".
    expectAll(measure::parse, {
        {"five kilo watt hours", "5 kWh"}, {"five watt hours", "5 Wh"}, {"five kilowatts", "5 kW"},
        {"five square feet", "5 sq ft"}, {"five square miles", "5 sq mi"}, {"five square meters", "5 m²"},
        {"five cubic deci meters", "5 dm³"}, {"five cubic meters", "5 m³"}, {"five meters per second", "5 m/s"},
        {"five per square meter", "5 /m²"}, {"five per cubic meter", "5 /m³"},
        {"two kilograms force per square centimeter", "2 kgf/cm²"}, {"five c c", "5 cc"},
        {"five point two kilometers", "5.2 km"}, {"one kilometers", "1 km"}, {"one kilometer", "1 km"},
        {"minus five degrees celsius", "-5 °C"}, {"five miles per hour", "5 mph"},
        {"five kilometers per hour", "5 km/h"}, {"five percent", "5 %"}, {"minus five kilometers", "-5 km"},
        {"Five Kilometers", "5 km"},
        {"five kilograms per square meter", nothing}, {"five square blarg", nothing}, {"kilometers", nothing},
        {"five", nothing}, {"five blargs per hour", nothing},
    });
    // Pins the size of the table, so adding or removing a unit mapping means changing this count
    // as well. The unsigned literal matches the type of size().
    EXPECT_EQ(measure::get_unit_mappings().size(), 90u);
    EXPECT_EQ(measure::get_unit_symbol("watt hour"), "Wh");
    // The lookup ignores outer spaces and knows plural forms, so callers may pass the unit as it
    // was cut from the phrase.
    EXPECT_EQ(measure::get_unit_symbol(" litres "), "l");
    EXPECT_EQ(measure::get_unit_symbol(""), nothing);
}

}  // namespace
}  // namespace text_processing::itn::en
