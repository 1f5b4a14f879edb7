/*
 * Checks the text that Words makes from keys and arguments, the locale it picks and the
 * percentages it writes. Words::english is a static switch shared by the tests, so a test that
 * turns it off turns it on again at its end; the locale tests pass the language choice as an
 * argument instead.
 */
#include "tamo/core/Words.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tamo::Words;

TEST(Words, SaySubstitutesPlaceholdersInOrderByHand) {
    Words::english = true;
    struct Case {
        const char* key;
        std::vector<std::string> arguments;
        const char* text;
    };
    // An argument goes in as plain text and is not searched again: the "%@" inside "Weekly %@ %d
    // %s 100%" survives. With too few arguments the later placeholders stay, and with too many the
    // rest are dropped, as "z" is here.
    const Case cases[] = {
        {"Untitled call", {}, "Untitled call"},
        {"Call on %@", {"Chat"}, "Call on Chat"},
        {"Call on %@", {}, "Call on %@"},
        {"%@ (no notes)", {"Weekly %@ %d %s 100%"}, "Weekly %@ %d %s 100% (no notes)"},
        {"%@ and %@", {"a"}, "a and %@"},
        {"%@%@", {"x", "y", "z"}, "xy"},
        {"100% sure %d", {}, "100% sure %d"},
        {"50% of %@", {"%s"}, "50% of %s"},
        {"No key of the table", {}, "No key of the table"},
    };
    for (const Case& c : cases) EXPECT_EQ(Words::say(c.key, c.arguments), c.text) << c.key;
}

TEST(Words, WithoutATranslationTheKeyIsShown) {
    Words::english = false;
    EXPECT_EQ(Words::say("Untitled call"), "Untitled call");
    EXPECT_EQ(Words::say("Call on %@", {"Chat"}), "Call on Chat");
    Words::english = true;
}

TEST(Words, LocaleKeepsTheRegionWithEnglishAsTheLanguage) {
    const QLocale germany(QLocale::German, QLocale::Germany);
    EXPECT_EQ(Words::locale(true, germany).name(), QLocale(QLocale::English, QLocale::Germany).name());
    EXPECT_EQ(Words::locale(true, germany).language(), QLocale::English);
    EXPECT_EQ(Words::locale(true, germany).territory(), QLocale::Germany);
    EXPECT_EQ(Words::locale(true, QLocale::c()).name().toStdString(), "en_US");  // no country
    const QLocale britain(QLocale::English, QLocale::UnitedKingdom);
    // A locale that is already English comes back equal, and with the flag off the system's locale
    // passes through unchanged.
    EXPECT_EQ(Words::locale(true, britain), britain);
    EXPECT_EQ(Words::locale(false, germany), germany);
}

TEST(Words, PercentIsAWholePercentage) {
    const std::pair<int, const char*> cases[] = {{42, "42%"}, {0, "0%"}, {100, "100%"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(Words::percent(value), text);
}

// A download's share comes from byte counts that a server may get wrong: the
// text stays a percentage from 0 to 100 whatever the share.
TEST(Words, PercentOfAShareIsTruncatedAndKeptWithin0And100) {
    // NaN compares false with both bounds, so an ordinary range check alone would let it through;
    // it must read as 0%.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Truncation keeps 0.999 at 99%, so 100% appears only once the share reaches 1.
    const std::pair<double, const char*> cases[] = {
        {0.427, "42%"}, {0.999, "99%"}, {1.0, "100%"}, {0.0, "0%"},  {1.5, "100%"},
        {-0.2, "0%"},   {nan, "0%"},    {infinity, "100%"}, {-infinity, "0%"},
    };
    for (const auto& [share, text] : cases) EXPECT_EQ(Words::percentOf(share), text) << share;
}

}  // namespace
