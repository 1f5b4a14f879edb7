/*
 * Checks how spoken English dates, clock times, telephone numbers and electronic addresses are
 * turned into written text. Phrase tables run through one helper, which passes them to a parser
 * function and compares its optional result with the expected one; an empty optional means the
 * parser declines the phrase. The declined phrases matter as much as the written ones, since they
 * mark where one reader must leave a phrase to another. The last test goes through the C entry
 * points instead, whose returned strings are copied and then freed. The tests share no changing
 * state, so their order does not matter.
 */
#include "text_processing/itn/en/date.h"
#include "text_processing/itn/en/electronic.h"
#include "text_processing/itn/en/telephone.h"
#include "text_processing/itn/en/time.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace text_processing::itn::en {
namespace {

using WrittenParser = std::optional<std::string> (*)(std::string_view);

// An empty `written` means the parser must decline the phrase. That differs from returning the
// phrase unchanged, which would be a value.
struct WrittenCase {
    std::string phrase;
    std::optional<std::string> written;
};

void expectWritten(WrittenParser parse, const std::vector<WrittenCase>& cases) {
    // EXPECT_EQ does not stop the test, so one run reports every failing phrase of a table. The
    // failures share this source line, so the phrase printed with them is what tells them apart.
    for (const auto& c : cases) EXPECT_EQ(parse(c.phrase), c.written) << "\"" << c.phrase << "\"";
}

// Typed as nullopt_t rather than as an empty optional, so the same constant fits the string
// results of the tables and the integer years of YearReadings.
const std::nullopt_t unwritten = std::nullopt;

// Takes ownership of the buffer that `normalize` returns and hands back an independent
// std::string, so the tests need not free anything.
std::string normalizedBy(char* (*normalize)(const char*), const char* input) {
    char* result = normalize(input);
    // The copy must come before the free below. A null result becomes visible text because
    // building a std::string from a null pointer is undefined.
    std::string text = result ? result : "<null>";
    nemo_free_string(result);
    return text;
}

TEST(SpokenDate, QuartersErasAndDecades) {
    // A decade after a century joins by hundreds: "twenty one thirties" is 21 * 100 + 30, so
    // "2130s". A decade alone stays at two digits, and an article before it makes the parser
    // decline. The era may be said as two letters or as one word.
    expectWritten(date::parse, {
        {"fourth quarter of two thousand", "Q4 2000"}, {"first quarter of twenty twenty four", "Q1 2024"},
        {"five hundred b c", "500BC"}, {"three hundred a d", "300AD"}, {"forty four b c", "4004BC"},
        {"nineteen ninety five a d", "1995AD"}, {"twelve bc", "12BC"},
        {"sixties", "60s"}, {"nineteen sixties", "1960s"}, {"twenty twenties", "2020s"},
        {"twenty one thirties", "2130s"},
        {"the sixties", unwritten},
    });
}

TEST(SpokenDate, DaysMonthsAndYears) {
    // The number after a month is a day or a year by its size: "may twenty" is day 20, "may twenty
    // twenty four" is 2024, and "may thirty two" is neither. Day and month stay in the order they
    // were said, and the month keeps its capital. "twenty twenty" counts as a year after "may
    // fifth" but is declined alone.
    expectWritten(date::parse, {
        {"the fifth of may", "5 may"}, {"the fifth of May nineteen ninety", "5 May 1990"},
        {"the twenty first of March", "21 March"},
        {"may twenty twenty four", "may 2024"}, {"May fifth", "May 5"}, {"may twenty", "may 20"},
        {"may twenty first twenty twenty four", "may 21 2024"}, {"may fortieth", "may 40"},
        {"may fifth twenty twenty", "may 5 2020"}, {"June nineteen oh five", "June 1905"},
        {"nineteen eighty four", "1984"}, {"twenty ten", "2010"}, {"nineteen eighty", "1980"},
        {"two thousand and five", "2005"}, {"one thousand and one", "1001"}, {"two thousand", "2000"},
        {"may thirty two", unwritten}, {"twenty twenty", unwritten}, {"twenty", unwritten}, {"may", unwritten},
        {"jan fifth", unwritten}, {"hello there", unwritten}, {"", unwritten},
        // Two numbers joined by "and" are no year.
        {"twelve and fourteen", unwritten}, {"nineteen and eighty", unwritten},
        {"one thousand and twenty", "1020"},
    });
}

TEST(SpokenDate, YearReadings) {
    // This table needs its own type because parse_year_number gives an integer, which the function
    // pointer type behind expectWritten does not accept. Two-part years are read as hundreds plus
    // rest: "twenty twenty four" is 20 * 100 + 24, and "nineteen five" means the same as "nineteen
    // oh five".
    const struct {
        const char* text;
        std::optional<std::int64_t> year;
    } cases[] = {
        {"twenty twenty four", 2024}, {"nineteen oh five", 1905}, {"nineteen o five", 1905}, {"nineteen five", 1905},
        {"eleven hundred", 1100},     {"two thousand and and five", 2005}, {"one thousand", 1000},
        {"ten ten", unwritten},       {"nineteen oh banana", unwritten},   {"ninety", unwritten},
        {"", unwritten},
        // What follows the thousand lies below it: these are two numbers.
        {"two thousand and two thousand one", unwritten}, {"one thousand one thousand", unwritten},
        {"two thousand nine hundred ninety nine", 2999},
    };
    for (const auto& c : cases) EXPECT_EQ(date::parse_year_number(c.text), c.year) << c.text;
    EXPECT_EQ(date::find_month("may"), "may");
    // date::parse accepts "May", but this lookup matches lower case, so a caller holding text with
    // capitals has to lower-case it first.
    EXPECT_EQ(date::find_month("May"), unwritten);
    EXPECT_EQ(date::find_month("sept"), unwritten);
}

TEST(SpokenTime, ClockForms) {
    // Minutes must form one number below sixty, so "two sixty" and "two forty ten" are declined,
    // as is the hour in "thirteen thirty". "ten thirty" needs a period after it, while "two
    // thirty" and "ten five" stand alone. A single-digit minute is padded: "ten five" gives
    // "10:05".
    expectWritten(time::parse, {
        {"two thirty", "02:30"}, {"twelve fifteen p m", "12:15 p.m."}, {"nine oh five", "09:05"},
        {"ten five", "10:05"}, {"two forty five", "02:45"}, {"ten thirty a m", "10:30 a.m."},
        {"ten thirty", unwritten}, {"five", unwritten}, {"the best", unwritten}, {"thirteen thirty", unwritten},
        {"two sixty", unwritten}, {"two forty ten", unwritten}, {"", unwritten},
    });
}

TEST(SpokenTime, PeriodsAndZones) {
    // A bare hour, declined in ClockForms, becomes a full time once a period or zone follows:
    // "five p m" gives "05:00 p.m.". Parts of the day decide the period, morning giving a.m.,
    // afternoon and evening p.m. Capitals carry over, but the mixed "a M" is written in lower
    // case. When both are said, the zone follows the period.
    expectWritten(time::parse, {
        {"five p m", "05:00 p.m."}, {"five e s t", "05:00 est"}, {"ten A M", "10:00 A.M."},
        {"ten a M", "10:00 a.m."}, {"ten PM", "10:00 P.M."}, {"seven in the evening", "07:00 p.m."},
        {"three in the afternoon", "03:00 p.m."}, {"ten in the morning", "10:00 a.m."},
        {"ten thirty p m E S T", "10:30 p.m. EST"}, {"nine gmt", "09:00 gmt"}, {"twenty five p m", unwritten},
    });
}

TEST(SpokenTime, PastAndTo) {
    // "to" counts back from the named hour: "twenty minutes to six" is 60 - 20 = 40 minutes in
    // hour 6 - 1, so "05:40". Before one o'clock the hour wraps to twelve, not zero. With words in
    // front, a period is required: "meet at ten to five" could as well be a range, so it stays as
    // said.
    expectWritten(time::parse, {
        {"quarter past five", "05:15"}, {"half past twelve", "12:30"}, {"quarter past twenty five", "25:15"},
        {"three o'clock", "03:00"}, {"eleven oclock p m", "11:00 p.m."},
        {"quarter to one", "12:45"}, {"ten to one", "12:50"}, {"twenty minutes to six", "05:40"},
        {"five mins to two", "01:55"},
        {"meet at ten to five p m", "meet at 04:50 p.m."}, {"Meet At ten to five p m", "Meet At 04:50 p.m."},
        {"meet at ten to five", unwritten}, {"one to two to three", unwritten},
    });
    // Hour and minute are padded to two digits, and an empty period or zone leaves no stray space
    // behind.
    EXPECT_EQ(time::format_time(2, 30, "p.m.", ""), "02:30 p.m.");
    EXPECT_EQ(time::format_time(12, 5, "", "EST"), "12:05 EST");
}

TEST(SpokenTime, RangesOfHours) {
    // The period and zone are said once at the end and written once, after the second time. "from"
    // pairs with "to" and "between" with "and", so "between two to three pm" is declined. The
    // second hour may be the smaller number, as in eleven to one. The phrases time::parse declines
    // further down are the other half of this split: "nine to ten am" belongs here, "five to six p
    // m" there.
    expectWritten(time::parse_range, {
        {"from nine to ten a m", "from 09:00 to 10:00 a.m."}, {"nine to ten am", "09:00 to 10:00 a.m."},
        {"From nine thirty to five P M", "From 09:30 to 05:00 P.M."},
        {"between two and three p m", "between 02:00 and 03:00 p.m."},
        {"from eleven to one pm", "from 11:00 to 01:00 p.m."}, {"from five to six p m e s t", "from 05:00 to 06:00 p.m. est"},
        {"from nine to nine thirty in the morning", "from 09:00 to 09:30 a.m."},
        // Minutes to the hour, and ranges without a period or zone, are not ranges of hours.
        {"ten to five p m", unwritten}, {"from nine to ten", unwritten}, {"nine to ten to eleven pm", unwritten},
        {"from thirteen to fourteen pm", unwritten}, {"between two to three pm", unwritten}, {"", unwritten},
    });
    // A range is not read as minutes to the hour.
    expectWritten(time::parse, {
        {"nine to ten am", unwritten}, {"from five to six p m", unwritten}, {"meet from five to six p m", unwritten},
        {"five to six p m", "05:55 p.m."},
    });
}

// Lower-casing can change the byte length either way: the Kelvin sign shrinks from three bytes to
// one, and U+0130 grows from two bytes to three. An offset found in the lower-cased copy therefore
// cannot be used directly on the written text.
TEST(SpokenTime, ByteCountsNeverCutACharacter) {
    // "K" (Kelvin sign, three bytes) lower-cases to "k": the zone's three bytes
    // of the lower text would cut the written sign in two.
    EXPECT_EQ(time::parse("five \u212A\u212A\u212A"), unwritten);
    // The written ending takes five bytes and its lower form three. Counting three bytes back
    // would land on a character boundary here, yet leave "es" outside the zone.
    EXPECT_EQ(time::parse("five es\u212A"), unwritten);
    // Growing letters before the time do not move it.
    EXPECT_EQ(time::parse("\u0130 five p m"), unwritten);
}

TEST(SpokenTelephone, DottedAndSocialSecurityNumbers) {
    // Dotted groups may hold numbers such as "twenty one", but a digit group is needed on both
    // sides of a dot, and letters leave the phrase to the electronic reader. After "ssn" nine
    // digits are grouped 3-2-4, eight are too few, and "is" is added when it was not said.
    expectWritten(telephone::parse, {
        {"one nine two dot one six eight dot zero dot one", "192.168.0.1"},
        {"ten dot double five dot twenty one dot one", "10.55.21.1"},
        {"w w w dot example", unwritten}, {"one dot", unwritten},
        {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
        {"my SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
        {"ssn one two three four five six seven eight nine zero", "ssn is 123-45-6789"},
        {"ssn one two three four five six seven eight", unwritten},
        {"one, two", unwritten}, {"one point two", unwritten},
    });
}

TEST(SpokenTelephone, CodesAndNumbers) {
    // Two-part numbers are set side by side, so "forty ninety" gives 40 and 90, "4090". In "plus
    // one double two zero ...", "double" ends the country code at 1 and the ten digits left split
    // 3-3-4. In "plus one two zero ..." the code becomes 12, and the nine digits left split 3 and
    // 6.
    expectWritten(telephone::parse, {
        // Only listed groups go to capitals; a lone o is always the digit 0.
        {"g t x forty ninety", "GTX 4090"}, {"r t x forty ninety", "rtx 4090"}, {"d o d one", "d 0d1"},
        {"nineteen twenty x ten eighty", "1920x1080"}, {"four k", "4k"}, {"g p u one", "GPU 1"},
        {"a b c one two three", "abc 123"}, {"H D M I two", "HDMI 2"},
        {"five five five one two three four", "555-1234"}, {"five five five double two three four", "555-2234"},
        {"one eight zero zero five five five one two three four", "1 800-555-1234"},
        {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        // A second digit word joins the code.
        {"plus one double two zero five five five one two three four", "+1 220-555-1234"},
        {"plus one two zero two five five five one two three four", "+12 025-551234"},
        {"plus twenty seven one two three", "+27 123"}, {"triple seven", "777"},
        {"one two", unwritten}, {"plus one two", unwritten}, {"five hundred one two three", unwritten},
        {"hello", unwritten},
    });
}

// Digits are written side by side only where they were said one by one:
// numbers said as numbers are no telephone number, and "i" and "a" are words.
TEST(SpokenTelephone, OnlyDigitsSaidOneByOne) {
    expectWritten(telephone::parse, {
        {"five dollars and twenty", unwritten}, {"thirty dollars and ninety", unwritten},
        {"twenty twenty", unwritten}, {"ninety nine ninety nine", unwritten}, {"nineteen eighty four", unwritten},
        {"ten and twelve", unwritten}, {"the score was twenty one to nineteen", unwritten},
        {"i paid eight dollars and fifty cents", unwritten}, {"a b c one two three", "abc 123"},
        {"five five five double ten", "555-1010"}, {"plus twenty seven one two three", "+27 123"},
        {"call five five five one two three four", "555-1234"},
    });
    // The helper is looser than telephone::parse: it takes numbers as well as single digits.
    // "double ten" gives 1010 and "twenty one" adds 21.
    EXPECT_EQ(telephone::parse_digit_sequence_with_double("double ten twenty one"), "101021");
    // Without a digit word the helper declines instead of returning an empty string.
    EXPECT_EQ(telephone::parse_digit_sequence_with_double("nothing here"), unwritten);
}

TEST(SpokenTelephone, DigitsInRunningText) {
    // Lengths decide here: seven digits, ten, or eleven starting with 1, so "two eight zero zero
    // ..." is declined. "eight hundred" counts as the three digits 800. This reader takes the
    // leading 1 alone as country code, giving "+1 202-555-1234" for the very phrase that
    // telephone::parse writes as "+12 025-551234".
    expectWritten(telephone::parse_spoken_digits, {
        {"two two two three three four four", "222-3344"},
        {"five five five one two three four five six seven", "555-123-4567"},
        {"one eight zero zero two two two three three four four", "1-800-222-3344"},
        {"one eight hundred two two two three three four four", "1-800-222-3344"},
        {"eight hundred double five five one two three four", "800-555-1234"},
        {"Eight Hundred five five five one two three four", "800-555-1234"},
        {"plus one two zero two five five five one two three four", "+1 202-555-1234"},
        {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"eight hundred two two two", unwritten}, {"one eight hundred", unwritten},
        {"seven eight hundred two two two three three four four", unwritten},
        {"two eight zero zero two two two three three four four", unwritten},
        {"plus one two", unwritten}, {"five five five one two three", unwritten}, {"", unwritten},
    });
}

TEST(SpokenElectronic, AddressesAndDomains) {
    // Words after an address are kept, but a phrase with words in front of a bare domain is
    // declined. Names keep their capitals, while a single letter joined to the next word is
    // lower-cased: "E Bay" becomes "eBay".
    expectWritten(electronic::parse, {
        {"John dot Smith at example dot com", "John.Smith@example.com"},
        {"j o h n at x dot org", "j0hn@x.org"}, {"jane underscore doe at mail dot co", "jane_doe@mail.co"},
        {"h t t p s colon slash slash w w w dot example dot com", "https://www.example.com"},
        {"http colon slash slash e bay dot com", "http://ebay.com"},
        {"w w w dot E Bay dot com", "www.eBay.com"},
        {"example dot com is great", "example.com is great"},
        {"b and b dot com", "bandb.com"},
        {"meet at noon", unwritten}, {"go to example dot com", unwritten}, {"example", unwritten},
    });
    EXPECT_EQ(electronic::parse_domain_part_with_case("g mail dot com"), "gmail.com");
    // Single digit words turn into digits and join up, while a larger number such as "twenty"
    // stays a word.
    EXPECT_EQ(electronic::parse_domain_part_with_case("one two three dot twenty"), "123.twenty");
    EXPECT_EQ(electronic::parse_domain_part_with_case(""), "");
}

TEST(SpokenElectronic, RunningTextTakesOneAddressAroundTheLastAt) {
    // Stricter than electronic::parse: the whole text must be one address, so "today" after it
    // makes the reader decline. In "me at anna dot lee at example dot org" the last "at" is the
    // address sign, which leaves "me at" over in front.
    expectWritten(electronic::parse_in_running_text, {
        {"anna dot lee at example dot org", "anna.lee@example.org"}, {"john at gmail dot com", "john@gmail.com"},
        {"me at anna dot lee at example dot org", unwritten}, {"me at anna dot lee", unwritten},
        {"to john at gmail dot com", unwritten}, {"john at gmail dot com today", unwritten},
        {"google dot com", "google.com"}, {"polka dot dress", unwritten},
    });
}

TEST(SpokenElectronic, WrittenCaseSurvivesGrowingLetters) {
    // "İ" lower-cases to two scalars; the user part is still cut between characters.
    EXPECT_EQ(electronic::parse("\u0130smet at x dot org"), "\u0130smet@x.org");
}

TEST(SpokenDateTimeAddress, EndToEnd) {
    // The sentence entry point finds two expressions and leaves the words between them alone,
    // including the "at" before the time, which must not become an address sign.
    EXPECT_EQ(normalizedBy(nemo_normalize_sentence, "we met on may fifth twenty twenty at half past twelve"),
              "we met on may 5 2020 at 12:30");
    EXPECT_EQ(normalizedBy(nemo_normalize, "plus four four two zero seven nine four six zero nine five eight"),
              "+44 207-946-0958");
    EXPECT_EQ(normalizedBy(nemo_normalize, "John dot Smith at example dot com"), "John.Smith@example.com");
    EXPECT_EQ(normalizedBy(nemo_normalize, "h t t p s colon slash slash w w w dot example dot com"),
              "https://www.example.com");
    // Several readers could claim this phrase. telephone::parse has to decline it, as
    // OnlyDigitsSaidOneByOne checks, for the year to come out.
    EXPECT_EQ(normalizedBy(nemo_normalize, "nineteen eighty four"), "1984");
    EXPECT_EQ(normalizedBy(nemo_normalize, "two thirty"), "02:30");
}

}  // namespace
}  // namespace text_processing::itn::en
