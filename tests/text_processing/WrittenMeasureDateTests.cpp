/*
 * Checks the English readings of measures and dates, with one helper running each parser over a
 * table of written and spoken forms. Measures go through a strict parser and an everyday one that
 * accepts more shapes; dates go through a general parser and one that needs a cue word before a
 * slash pair. Many rows guard the border between readings, such as a decade against seconds or a
 * date against a fraction. Further tests cover number limits, the shared unit table under threads,
 * and the small date helpers.
 */
#include "text_processing/tn/en/date.h"
#include "text_processing/tn/en/measure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace text_processing::tn::en {
namespace {

struct MeasureDateCase {
    const char* written;
    const char* spoken;  // nullptr: the parser gives nothing
};

// Works for any parser that takes a string_view and returns an optional string. A missing reading
// is compared as "<nothing>", so it fails with the written form in the message instead of
// throwing.
void measure_date_check(std::optional<std::string> (*parse)(std::string_view),
                        std::initializer_list<MeasureDateCase> cases) {
    for (const MeasureDateCase& c : cases) {
        const auto result = parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

TEST(WrittenMeasure, UnitsShapesAndRejections) {
    // Only a plain 1 or -1 takes the singular here: "0 km" and "1.0 kg" are plural. Case matters
    // where units would clash, so "5 MB" is read and "5 mb" is not, yet "5 l" and "5 L" agree.
    // "1980 s" is declined because date::parse reads it as a decade, while "1985 s" is seconds.
    // Inches after a foot mark stop below twelve: 5'11" is read, 5'12" is not. The degree literals
    // are split because "F" would extend the hex escape.
    measure_date_check(measure::parse, {
        {"5 m", "five meters"},
        {"5mm", "five millimeters"},
        {"5 MB", "five megabytes"},
        {"5 l", "five liters"},
        {"5 L", "five liters"},
        {"5 km/h", "five kilometers per hour"},
        {"5kmh", "five kilometers per hour"},
        {"1 sq ft", "one square foot"},
        {"2 sq ft", "two square feet"},
        {"72\xC2\xB0" "F", "seventy two degrees Fahrenheit"},
        {"5 \xC2\xB0" "K", "five kelvin"},
        {"5%", "five percent"},
        {"30 psi", "thirty p s i"},
        {"10x20 m2", "ten by twenty square meters"},
        {"10X20 m\xC2\xB2", "ten by twenty square meters"},
        {"3.5-inch", "three point five inch"},
        {"3.5-Inch", "three point five Inch"},
        {"2.5x", "two point five x"},
        {"80 s", "eighty seconds"},
        {"1985 s", "one thousand nine hundred and eighty five seconds"},
        {"5 million km", "five million kilometers"},
        {"3 Million km", "three million kilometers"},
        {"1 km", "one kilometer"},
        {"-1 km", "minus one kilometer"},
        {"0 km", "zero kilometers"},
        {"1,000 km", "one thousand kilometers"},
        {"105 kg", "one hundred and five kilograms"},
        {"1.0 kg", "one point zero kilograms"},
        {".5 km", "zero point five kilometers"},
        {"2.5 kg", "two point five kilograms"},
        {"60/hr", "sixty per hour"},
        {"5/km", "five per kilometer"},
        {"5 kg/m\xC2\xB3", "five kilograms per cubic meter"},
        {"5m", "five meters"},
        {"400m", "four hundred meters"},
        {"100 Mbps", "one hundred megabits per second"},
        {"5'11\"", "five foot eleven"},
        {"6' 2\"", "six foot two"},
        {"5'12\"", nullptr},
        {"5'11", nullptr},
        {"5s", nullptr},
        {"5 mb", nullptr},
        {"5 m\xC2\xB2", nullptr},
        {"1980 s", nullptr},
        {"60 miles/hr", nullptr},
        {"1/2 km", nullptr},
        {"5-10 km", nullptr},
        {"+5 km", nullptr},
        {"3. km", nullptr},
        {"2.5.1 km", nullptr},
        {"5 K", nullptr},
        {"km", nullptr},
        {"", nullptr},
    });
}

// Numbers without words, or beyond their integer type, decline the reading.
TEST(WrittenMeasure, NumbersWithoutWordsGiveNothing) {
    // The largest whole number with words is 1999999999999999999999; one more gives nothing, and
    // the refusal holds in each shape: before "million", in a product, before "-inch" and before
    // "/hr". With a fraction the limit is lower: 9223372036854775808 is one past the signed 64-bit
    // range, so its ".5" form is declined.
    measure_date_check(measure::parse, {
        {"1999999999999999999999 km", "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion "
                                      "nine hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine million "
                                      "nine hundred ninety nine thousand nine hundred and ninety nine kilometers"},
        {"2000000000000000000000 km", nullptr},
        {"2000000000000000000000 million km", nullptr},
        {"1234567890123456789012345678901234567890 km", nullptr},
        {"9223372036854775808.5 km", nullptr},
        {"2000000000000000000000x2 m2", nullptr},
        {"2000000000000000000000.5-inch", nullptr},
        {"2000000000000000000000/hr", nullptr},
    });
}

TEST(WrittenMeasure, EverydayMeasuresBeyondTheUnitTable) {
    // Adds fractions, squared units and feet with inches to the plain measures. A fraction below
    // one keeps the unit singular, "one half teaspoon", while 3/2 and 1 1/2 take the plural. "5 ft
    // 10" needs its inch unit, and 100 inches is too many. An unknown unit such as "blargs" gives
    // nothing even after a good fraction.
    measure_date_check(measure::parse_everyday, {
        {"5 km", "five kilometers"},
        {"1/2 tsp", "one half teaspoon"},
        {"3/4 tbsp", "three quarters tablespoon"},
        {"1 1/2 tsp", "one and a half teaspoons"},
        {"3/2 tsp", "three halves teaspoons"},
        {"85 m\xC2\xB2", "eighty five square meters"},
        {"2.5 km\xC2\xB2", "two point five square kilometers"},
        {"5 ft 10 in", "five feet ten inches"},
        {"6 ft. 1 in.", "six feet one inch"},
        {"1 ft 0 in", "one foot zero inches"},
        {"40x30 cm", "forty by thirty centimeters"},
        {"5 mins", "five minutes"},
        {"1/2 blargs", nullptr},
        {"m\xC2\xB2", nullptr},
        {"5 ft 100 in", nullptr},
        {"5 ft 10", nullptr},
        {"x m\xC2\xB2", nullptr},
    });
}

TEST(WrittenDate, SlashDatesAfterAWordThatMakesThemDates) {
    // Month comes first unless the first number cannot be a month: "1/31" is january thirty first,
    // "31/1" the thirty first of january. The cue alone may not be enough: "until 4/15" is a date
    // but "until 4/5" could be a share and is declined. "due" settles it, so "due on 3/4" is read
    // where "On 3/4" is not. "at noon" counts as a time, "at home" does not.
    measure_date_check(date::parse_slash_date_after_cue, {
        {"on 1/31", "on january thirty first"},
        {"by 31/1", "by the thirty first of january"},
        {"Fri 3/14", "Friday march fourteenth"},
        {"Tue. 12/25", "Tuesday december twenty fifth"},
        {"Monday, 3/4", "Monday, march fourth"},
        {"until 4/15", "until april fifteenth"},
        {"on 6/14", "on june fourteenth"},
        {"due 2/3", "due february third"},
        {"due on 3/4", "due on march fourth"},
        // "on" alone names no date: a pair shaped like a share is a fraction.
        {"On 3/4", nullptr},
        {"on 1/4", nullptr},
        {"over 3/4", nullptr},
        // A time after the pair makes it a date.
        {"on 3/4 at noon", "on march fourth at noon"},
        {"by 7/5 at 5 pm", "by july fifth at five PM"},
        {"from 1/2 at home", nullptr},
        // Shares and recipes keep their fractions.
        {"by 1/4", nullptr},
        {"from 3/4", nullptr},
        {"until 4/5", nullptr},
        {"on 13/13", nullptr},
        {"on 0/5", nullptr},
        {"3/4", nullptr},
        {"cup 3/4", nullptr},
        {"on 1/2/2020", nullptr},
        {"on 100/3", nullptr},
        {"on", nullptr},
    });
}

TEST(WrittenMeasure, UnitTableIsBuiltOnceForConcurrentFirstUse) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates while they write; each
    // thread fills only its own element.
    std::vector<std::string> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = measure::parse("2 sq ft").value_or(""); });
    }
    // The results may be read only after the joins, which order the writes before the checks.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "two square feet");
    EXPECT_EQ(measure::UNITS().size(), 64u);
    // Equal addresses show that both calls return a reference to the same table, not a fresh copy.
    EXPECT_EQ(&measure::UNITS(), &measure::UNITS());
}

TEST(WrittenDate, WordNumericDecadeQuarterEraAndYearDates) {
    // With slashes or points the month comes first, so 05/06/2024 is may sixth; 25/12/2024 turns
    // round because 25 is no month. A year may have two digits but not one: "12/05/09" ends in
    // "zero nine", "12/05/9" gives nothing. Decades must end in zero, which rules out "1985s". A
    // bare 1984 or 2005 is a year, but the round 1900, 2000 and 2100 are declined, as is 999.
    measure_date_check(date::parse, {
        {"Jan 5", "january fifth"},
        {"Sept. 5", "september fifth"},
        {"March 5 2024", "march fifth twenty twenty four"},
        {"March 5, 2024", "march fifth, twenty twenty four"},
        {"Jan 5,2024", "january fifth, twenty twenty four"},
        {"5 March 2024", "the fifth of march twenty twenty four"},
        {"the 5 March", "the fifth of march"},
        {"2024-1-5", "january fifth twenty twenty four"},
        {"2024/01/05", "january fifth twenty twenty four"},
        {"25/12/2024", "the twenty fifth of december twenty twenty four"},
        {"12/25/24", "december twenty fifth twenty four"},
        {"05/06/2024", "may sixth twenty twenty four"},
        {"05.06.2024", "may sixth twenty twenty four"},
        {"13/06/2024", "the thirteenth of june twenty twenty four"},
        {"12/05/09", "december fifth zero nine"},
        {"Dec/05/2024", "december fifth twenty twenty four"},
        {"1980s", "nineteen eighties"},
        {"1980 s", "nineteen eighties"},
        {"1900s", "nineteen hundreds"},
        {"2000s", "two thousands"},
        {"2010s", "twenty tens"},
        {"'80s", "eighties"},
        {"10s", "tens"},
        {"1Q2024", "the first quarter of twenty twenty four"},
        {"3Q 24", "the third quarter of twenty four"},
        {"500 BC", "five hundred BC"},
        {"1905 a.d.", "nineteen oh five AD"},
        {"1066 bc", "ten sixty six BC"},
        {"1984", "nineteen eighty four"},
        {"2005", "two thousand five"},
        {"2010", "twenty ten"},
        {"5th of March", nullptr},
        {"March 32", nullptr},
        {"the March 5", nullptr},
        {"The 5 March", nullptr},
        {"13/13/2024", nullptr},
        {"2024-13-01", nullptr},
        {"12/05/9", nullptr},
        {"1/2/3/4", nullptr},
        {"1985s", nullptr},
        {"1980S", nullptr},
        {"00s", nullptr},
        {"'s", nullptr},
        {"Q1 2024", nullptr},
        {"5Q2024", nullptr},
        {"2000", nullptr},
        {"1900", nullptr},
        {"2100", nullptr},
        {"999", nullptr},
        {"1066 b c", nullptr},
        {"99999999999 BC", nullptr},
    });
}

TEST(WrittenDate, YearsAndDayParts) {
    struct YearCase {
        std::uint32_t year;
        const char* spoken;
    };
    // The last two digits choose the form: 512 splits into "five twelve", 305 puts "oh" before the
    // five, and 1900 takes "hundred". 2005 is the exception with "two thousand five", though 2105
    // goes back to "twenty one oh five". 1900 has a reading here even though date::parse declines
    // it when it stands alone.
    const YearCase years[] = {
        {0, "zero"},          {7, "seven"},          {500, "five hundred"}, {305, "three oh five"},
        {512, "five twelve"}, {1905, "nineteen oh five"}, {2105, "twenty one oh five"},
        {2005, "two thousand five"}, {2010, "twenty ten"}, {1900, "nineteen hundred"},
        {2000, "two thousand"}, {3000, "three thousand"},
    };
    for (const YearCase& c : years) EXPECT_EQ(date::verbalize_year(c.year), c.spoken) << c.year;
    // A day may carry a lower-case ending or a leading zero; "5TH" is refused, and so are 0 and
    // 32, which lie outside a month.
    EXPECT_EQ(date::parse_day("21st"), 21u);
    EXPECT_EQ(date::parse_day("05"), 5u);
    EXPECT_FALSE(date::parse_day("32nd").has_value());
    EXPECT_FALSE(date::parse_day("0").has_value());
    EXPECT_FALSE(date::parse_day("5TH").has_value());
    EXPECT_EQ(date::ordinal_word(4), "fourth");
    EXPECT_EQ(date::ordinal_word(40), "fortyth");
    // Spaces, repeated points and capitals are ignored around a month name, but a digit attached
    // to it is not.
    EXPECT_EQ(date::parse_month(" SEPT.. "), "september");
    EXPECT_FALSE(date::parse_month("sept5").has_value());
    // Two digits keep their leading zero in speech; three digits are no year field.
    EXPECT_EQ(date::parse_year_field("05"), "zero five");
    EXPECT_FALSE(date::parse_year_field("205").has_value());
    EXPECT_FALSE(date::month_num_name(13).has_value());
    EXPECT_FALSE(date::pluralize_decade_word("zero").has_value());
    // Without a year the phrase comes back unchanged, even with the last flag set.
    EXPECT_EQ(date::with_year("may first", std::nullopt, true), "may first");
}

}  // namespace
}  // namespace text_processing::tn::en
