/*
 * Fixes the text forms of numbers in both directions: fixed and shortest formatting, strict
 * parsing to double, float and 64-bit integer, and memory sizes. The parsers return an empty
 * optional unless the whole text is a number, so surrounding spaces or trailing letters make them
 * refuse. The tests are independent of each other, but the locale test changes process-wide state
 * and has to restore it.
 */
#include "platform/text/NumberFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace platform::text;

TEST(FormatFixed, RoundsLikePrintfOnTheBinaryValue) {
    // Rounding looks at the exact binary value and sends true ties to the even digit: 2.5 gives
    // "2" and 3.5 gives "4". Negative zero keeps its sign, and a negative count of decimals acts
    // as zero. A null expectation means that just the length is checked.
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {2.0, 1, "2.0"},
        {0.05, 1, "0.1"},       // 0.05 is slightly above 0.05 in binary
        {0.25, 1, "0.2"},       // exact tie: to even
        {0.35, 1, "0.3"},       // slightly below 0.35 in binary
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-1.25, 1, "-1.2"},
        {1234.5678, 3, "1234.568"},
        {1e20, 2, "100000000000000000000.00"},
        {-0.0, 1, "-0.0"},
        {0.1, -3, "0"},
        {std::numeric_limits<double>::max(), 0, nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = formatFixed(c.value, c.decimals);
        if (c.expected) {
            EXPECT_EQ(text, c.expected) << c.value << " with " << c.decimals;
        } else {
            EXPECT_EQ(text.size(), 309u);  // every integer digit of the largest double
        }
    }
}

TEST(FormatFixed, NonFiniteValuesHaveFixedSpellings) {
    EXPECT_EQ(formatFixed(std::nan(""), 2), "nan");
    // The sign of a NaN is dropped, whereas that of an infinity is kept.
    EXPECT_EQ(formatFixed(-std::nan(""), 2), "nan");
    EXPECT_EQ(formatFixed(INFINITY, 1), "inf");
    EXPECT_EQ(formatFixed(-INFINITY, 1), "-inf");
}

TEST(FormatShortest, RoundTripsWithTheFewestDigits) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {{0.1, "0.1"}, {3.0, "3"}, {-2.5, "-2.5"}, {1e21, "1e+21"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatShortest(c.value), c.expected);
        // The shortest text must still be long enough that reading it back gives the identical
        // double.
        EXPECT_EQ(parseDouble(formatShortest(c.value)), c.value);
    }
}

TEST(ParseDouble, AcceptsOnlyWholeNumbers) {
    const struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"1.5", 1.5},     {"-2", -2.0},      {"+3.25", 3.25},    {".5", 0.5},        {"1e3", 1000.0},
        {"2E-1", 0.2},    {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.5x", std::nullopt},
        {"+", std::nullopt}, {"+-1", std::nullopt}, {"++1", std::nullopt}, {"1,5", std::nullopt},
        {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDouble(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_TRUE(std::isinf(*parseDouble("inf")));
    // NaN compares unequal to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
}

TEST(ParseFloat, ReadsWholeCLocaleNumbersRoundedOnce) {
    // Unlike parseDouble, this accepts hexadecimal and turns overflow into infinity. The long text
    // lies just above the midpoint between 1 and the next float; rounding to double first would
    // land exactly on the midpoint and then go to even, giving 1.0f.
    const struct {
        const char* text;
        std::optional<float> expected;
    } cases[] = {
        {"0.1", 0.1f},   {"+0.02", 0.02f},  {"-1e-3", -1e-3f}, {"1.00000005960464477539062500001", 1.0000001f},
        {"0x1p2", 4.0f}, {"1e39", std::numeric_limits<float>::infinity()},
        {"0,5", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFloat(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseInt, AcceptsOnlyWholeIntegersThatFit) {
    // Both ends of the 64-bit range are accepted, and one past the maximum is refused rather than
    // wrapped or clamped.
    const struct {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-17", -17},
        {"+8", 8},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"1.0", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"12abc", std::nullopt},
        {"+-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(NumberTexts, IgnoreTheProcessLocale) {
    // A locale with a decimal comma, when the system has one.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
        // A failed setlocale leaves the locale as it was, so there is nothing to restore.
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(formatFixed(2.0, 1), "2.0");
    EXPECT_EQ(formatShortest(0.5), "0.5");
    EXPECT_EQ(parseDouble("0.5"), 0.5);
    EXPECT_EQ(parseDouble("0,5"), std::nullopt);
    // The expectations above don't return on failure, so this line is still reached and later
    // tests run in the "C" locale.
    std::setlocale(LC_ALL, "C");
}

TEST(FormatMemoryByteCount, UsesBinaryUnitsWithPerUnitPrecision) {
    // KB round to whole numbers, while larger units can keep decimals, without trailing zeros:
    // 16709828608 / 2^30 is about 15.562, hence "15.56 GB", yet 2^34 gives plain "16 GB".
    const struct {
        std::uint64_t bytes;
        const char* expected;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},                       // KB are whole
        {1024 * 1024, "1 MB"},
        {1024 * 1024 * 3 / 2, "1.5 MB"},
        {1073741000, "1 GB"},                 // 1023.9995 MB rounds up to the next unit
        {17179869184ULL, "16 GB"},
        {16709828608ULL, "15.56 GB"},
        {8ULL << 40, "8 TB"},
        {3ULL << 50, "3 PB"},
        {5000ULL << 50, "5000 PB"},           // nothing past PB
    };
    for (const auto& c : cases) EXPECT_EQ(formatMemoryByteCount(c.bytes), c.expected) << c.bytes;
}

}  // namespace
