/*
 * Checks how marked-up content is spoken according to a keyword and, for dates, an optional
 * format. The tables go through one helper that calls the interpreter and compares the exact
 * wording, grouped by numbers, dates, times, fractions and characters. Many rows show the
 * fallback: content that doesn't fit its keyword comes back as text instead of raising an error. A
 * closing test repeats cardinal readings from several threads and compares them with results
 * computed beforehand.
 */
#include "velora/tts/shared/SayAsInterpreter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using velora::SayAsInterpreter;

struct SayAsCase {
    std::string content;
    std::string keyword;
    // Unset means no format was given, which the date rows treat differently from a format that
    // doesn't fit the content.
    std::optional<std::string> format;
    std::string expected;
};

void expectSayAsCases(const std::vector<SayAsCase>& cases) {
    for (const auto& c : cases) {
        // The view points into c.format, which lives in the caller's vector and so outlasts the
        // call.
        const auto format = c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.keyword, format), c.expected)
            << "'" << c.content << "' as '" << c.keyword << "' format '" << c.format.value_or("(none)") << "'";
    }
}

TEST(SayAsInterpreter, NumbersOrdinalsYearsDigitsAndTelephoneNumbers) {
    // Keywords match despite case and outer blanks. Unreadable cardinal content comes back
    // trimmed, "abc", while an unreadable year keeps its blanks. Years split into pairs, so 1905
    // is "nineteen oh five" and 3000 "thirty hundred", but 2000 and 2005 are read as plain numbers
    // and 2010 returns to pairs. Digit and telephone readings skip other characters, which leaves
    // an empty result for "abc".
    expectSayAsCases({
        {"  1,000 ", " CARDINAL ", std::nullopt, "one thousand"},
        {"-5", "cardinal", std::nullopt, "minus five"},
        {"+12", "number", std::nullopt, "twelve"},
        {"3-4", "cardinal", std::nullopt, "3-4"},
        {" abc ", "cardinal", std::nullopt, "abc"},
        {"9999999999999999999", "cardinal", std::nullopt, "9999999999999999999"},
        {"23rd", "ordinal", std::nullopt, "twenty-third"},
        {"21st", "ordinal", std::nullopt, "twenty-first"},
        {"2013", "ordinal", std::nullopt, "two thousand thirteenth"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"40", "ordinal", std::nullopt, "fortieth"},
        {"1000", "ordinal", std::nullopt, "one thousandth"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"3000", "year", std::nullopt, "thirty hundred"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"2000", "year", std::nullopt, "two thousand"},
        {"2005", "year", std::nullopt, "two thousand five"},
        {"2010", "year", std::nullopt, "twenty ten"},
        {"1984", "year", std::nullopt, "nineteen eighty-four"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"10000", "year", std::nullopt, "ten thousand"},
        {" abc ", "year", std::nullopt, " abc "},
        {"a1b2", "digits", std::nullopt, "one two"},
        {"abc", "digits", std::nullopt, ""},
        {"(555) 010-9999", "telephone", std::nullopt, "five five five zero one zero nine nine nine nine"},
        {"call me", "telephone", std::nullopt, ""},
    });
}

TEST(SayAsInterpreter, DatesByFormat) {
    // Three numbers without a format, or with an unknown one, are read as month, day, year. A
    // known format is binding: "dmy" makes 15 the month in 03/15/2024, and "md" doesn't fit three
    // numbers, so both come back unchanged. Two numbers need a format.
    expectSayAsCases({
        {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"03/15/2024", "date", std::nullopt, "March fifteenth twenty twenty-four"},
        {"03/15/2024", "date", std::string("dmy"), "03/15/2024"},
        {"2023-12-25", "date", std::string("ymd"), "twenty twenty-three December twenty-fifth"},
        {"25/12/2023", "date", std::string("DMY"), "twenty-fifth December twenty twenty-three"},
        {"25.12.2023", "date", std::string("md"), "25.12.2023"},
        {"12/25", "date", std::string("md"), "December twenty-fifth"},
        {"25/12", "date", std::string("dm"), "twenty-fifth December"},
        {"1999", "date", std::string("y"), "nineteen ninety-nine"},
        {"7", "date", std::string("m"), "July"},
        {"3", "date", std::string("d"), "third"},
        {"12/25", "date", std::nullopt, "12/25"},
        {"12/25/2023", "date", std::string("unknown"), "December twenty-fifth twenty twenty-three"},
        // An unreadable run is skipped; the later ones move up.
        {"99999999999999999999/1/2/2020", "date", std::nullopt, "January second twenty twenty"},
        {"no date", "date", std::nullopt, "no date"},
    });
}

TEST(SayAsInterpreter, ClockTimesAndDurations) {
    // Seconds in a clock time are dropped, so 12:30:45 is "twelve thirty". Quote marks denote
    // minutes and seconds, with the singular for one, and a zero duration stays as written.
    expectSayAsCases({
        {"7:05", "time", std::nullopt, "seven oh five"},
        {"12:00", "time", std::nullopt, "twelve o'clock"},
        {"12:30:45", "time", std::nullopt, "twelve thirty"},
        {"3:30 PM", "time", std::nullopt, "3:30 PM"},
        {"::7", "time", std::nullopt, "::7"},
        {"2'15\"", "time", std::nullopt, "two minutes fifteen seconds"},
        {"1'", "time", std::nullopt, "one minute"},
        {"1\"", "time", std::nullopt, "one second"},
        {"0'", "time", std::nullopt, "0'"},
        {"noon", "time", std::nullopt, "noon"},
    });
}

TEST(SayAsInterpreter, FractionsCharactersAndUnknownKeywords) {
    // The denominator is an ordinal, plural unless the numerator is one, with "half" and "quarter"
    // as special words; 3/1 therefore gives "three firsts". A plus sign or a blank sets off the
    // whole part. For characters, the blank in "AB C" is itself an item joined by blanks, hence
    // three in a row, and a letter with its combining accent stays one item.
    expectSayAsCases({
        {"2+1/3", "fraction", std::nullopt, "two and one third"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"7/8", "fraction", std::nullopt, "seven eighths"},
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"1/4", "fraction", std::nullopt, "one quarter"},
        {"3/2", "fraction", std::nullopt, "three halves"},
        {"0/5", "fraction", std::nullopt, "zero fifths"},
        {"3/1", "fraction", std::nullopt, "three firsts"},
        {"5/0", "fraction", std::nullopt, "5/0"},
        {"1/2/3", "fraction", std::nullopt, "1/2/3"},
        {"AB C", "characters", std::nullopt, "A B   C"},
        {" e\u0301x ", "spell-out", std::nullopt, "e\u0301 x"},
        {"  x ", "foo", std::nullopt, "  x "},
    });
}

TEST(SayAsInterpreter, ReadsTheSameFromManyThreadsAtOnce) {
    const std::vector<std::string> numbers = {"1,000", "-5", "23", "1905", "777777", "42"};
    std::vector<std::string> expected;
    // Computed on the main thread before the others start, so the workers have a fixed reference.
    for (const auto& number : numbers) expected.push_back(SayAsInterpreter::interpret(number, "cardinal", std::nullopt));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Adding t shifts the starting point: in round 0 thread 0 takes index 0 and thread
                // 1 index 1, so different numbers are requested at about the same time. The modulo
                // wraps thread 6 back to index 0.
                const std::size_t i = static_cast<std::size_t>(round + t) % numbers.size();
                if (SayAsInterpreter::interpret(numbers[i], "cardinal", std::nullopt) != expected[i]) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    // The joins must come before the counters are read, and before the locals captured by
    // reference go away.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
