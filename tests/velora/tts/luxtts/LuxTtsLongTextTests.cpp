// A long text is normalised in pieces (cut after white space, before a
// digit, with no letter near); the result is the one of every rewrite applied to the whole text
// at once, also where a rule reads across such a place.
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace LongNormalizer = LuxTtsEnglishNormalizer;

std::string wholeTextNormalized(std::string_view text) {
    return LongNormalizer::normalizeNumbers(
        LongNormalizer::spellSymbols(LongNormalizer::applyAbbreviations(LongNormalizer::mapPunctuations(text))));
}

std::string luxLongNumberList() {
    std::string list;
    for (int k = 0; k < 80; ++k) list += std::to_string(k % 10) + (k % 10 == 9 ? " 1/2 " : " ");
    return list;
}

// Fragments that put a digit after white space next to every rule that reads
// across white space: titles and other abbreviations before a number, a
// street, dollar amounts with a scale, clock times, dates, telephone numbers,
// minus signs and money.
std::string longMixedText(std::size_t bytes, unsigned seed) {
    static const std::vector<std::string> fragments{
        "Mr. ", "etc. ", "Co. ", "Baker St ", "St. ", "$5 ", "$2.5 million ", "million ", "thousand ",
        "10 ", "am ", "7:05 p.m. ", "12/25/2023 ", "3/4 ", "1,000,000 ", "1990s ", "'80s ", "21st ", "12.5% ",
        "2.0.1 ", "\u00a3300 ", "a@b.com ", "\u2026 ", "... ", "\t", "\n", "5", "0", " ", "x ", "the ", ",", ".",
        // Words and marks that give a number after them its reading: dates, days, telephone numbers, signs.
        "on ", "by ", "March ", "Monday ", "Feb. ", "(Friday) ", "12/24 ", "(212) ", "555-0134 ", "-", "4-6 ",
        "\u20ac30 ", "30 \u20ac ", "e.g. ", "!", "?",
        // Words that decide a number's reading from further away: a share or a date, a telephone
        // number or a range; euros with a decimal comma, a day's suffix, a length.
        "from ", "until ", "1/2 ", "cup ", "increase ", "deadline ", "call ", "250-1000 ", "555-1234 ",
        "5,50 \u20ac ", "May 3rd ", "6 ft. ", "to ", "+44 20 7946 0958 ", "020 7946 0958 ",
        // A list of numbers long enough to leave a place to cut with no word near, with whole
        // numbers and fractions (9 1/2) among them.
        luxLongNumberList()};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < bytes) text += fragments[random() % fragments.size()];
    return text;
}

TEST(LuxTtsLongText, PiecesGiveTheWholeTextsResult) {
    const std::vector<std::pair<const char*, std::string>> texts{
        {"mixed", longMixedText(150000, 3)},
        {"mixed, other cuts", longMixedText(140000, 4)},
        {"mixed, a cut in a list of numbers", longMixedText(150000, 5)},
        {"long digit runs, no place to cut", std::string(30000, '7') + " and $" + std::string(40000, '1') + " million"},
        {"short", "Mr. Smith paid $5 million at 10 am."},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const std::string normalized = LongNormalizer::normalize(text);
        const std::string expected = wholeTextNormalized(text);
        ASSERT_EQ(normalized.size(), expected.size());
        EXPECT_TRUE(normalized == expected);
    }
}

}  // namespace
}  // namespace velora
