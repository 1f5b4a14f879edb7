#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

namespace {

using namespace platform::text;
using Clusters = std::vector<std::string>;

// "é" precomposed (U+00E9) and as "e" + combining acute (U+0301).
const std::string precomposedE = "\xC3\xA9";
const std::string combiningE = "e\xCC\x81";
// Thumbs up (U+1F44D) with a medium skin tone (U+1F3FD).
const std::string thumbsUpToned = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
// Family: man ZWJ woman ZWJ girl.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// Regional indicators for two flags side by side: DE then FR.
const std::string flagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string flagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

TEST(GraphemeClusters, SplitIntoUserPerceivedCharacters) {
    const struct {
        std::string text;
        Clusters expected;
    } cases[] = {
        {"", {}},
        {"abc", {"a", "b", "c"}},
        {combiningE + "x", {combiningE, "x"}},
        {"a" + thumbsUpToned, {"a", thumbsUpToned}},
        {family + "!", {family, "!"}},
        {flagDE + flagFR, {flagDE, flagFR}},
        {"\r\n\n", {"\r\n", "\n"}},
        {"\xED\x95\x9C\xEA\xB8\x80", {"\xED\x95\x9C", "\xEA\xB8\x80"}},  // Hangul syllables
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(graphemeClusters(testCase.text), testCase.expected) << testCase.text;
    }
}

TEST(GraphemeClusters, InvalidBytesBecomeTheirOwnClustersWithoutLosingText) {
    const std::string text = "a\xFF" "b";
    const Clusters clusters = graphemeClusters(text);
    std::string joined;
    for (const auto& cluster : clusters) joined += cluster;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(clusters.size(), 3u);
}

TEST(Normalization, FormsDifferWhereTheyShould) {
    const std::string ligatureFi = "\xEF\xAC\x81";  // U+FB01
    const struct {
        std::string input;
        std::string nfc, nfd, nfkc, nfkd;
    } cases[] = {
        {combiningE, precomposedE, combiningE, precomposedE, combiningE},
        {precomposedE, precomposedE, combiningE, precomposedE, combiningE},
        {ligatureFi, ligatureFi, ligatureFi, "fi", "fi"},
        {"plain", "plain", "plain", "plain", "plain"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeNFC(c.input), c.nfc) << c.input;
        EXPECT_EQ(normalizeNFD(c.input), c.nfd) << c.input;
        EXPECT_EQ(normalizeNFKC(c.input), c.nfkc) << c.input;
        EXPECT_EQ(normalizeNFKD(c.input), c.nfkd) << c.input;
    }
}

TEST(CanonicallyEqual, ComparesDecomposedForms) {
    EXPECT_TRUE(canonicallyEqual(combiningE, precomposedE));
    EXPECT_TRUE(canonicallyEqual("", ""));
    EXPECT_FALSE(canonicallyEqual("e", precomposedE));
    EXPECT_FALSE(canonicallyEqual("fi", "\xEF\xAC\x81"));  // compatibility only
    EXPECT_FALSE(canonicallyEqual("A", "a"));
}

TEST(Lowercased, MapsWithoutLocaleSurprises) {
    EXPECT_EQ(lowercased("HeLLo"), "hello");
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(lowercased("I"), "i");                                    // never dotless
    EXPECT_EQ(lowercased("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");    // ΣΑ -> σα
    EXPECT_EQ(lowercased("123 !"), "123 !");
}

TEST(CaseMapping, FullMappingsWithTheRootLocale) {
    const struct {
        const char* input;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"straße", "STRASSE", "straße"},
        {"İ", "İ", "i\u0307"},  // I with dot above keeps its dot as a combining mark
        {"ǅ", "Ǆ", "ǆ"},        // title-case digraph
        {"ǈ", "Ǉ", "ǉ"},
        {"ﬁ", "FI", "ﬁ"},
        {"i", "I", "i"},  // never the Turkish dotted capital
        {"ΣΑΣ", "ΣΑΣ", "σας"},
        {"123 !", "123 !", "123 !"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uppercased(c.input), c.upper) << c.input;
        EXPECT_EQ(lowercased(c.input), c.lower) << c.input;
    }
    EXPECT_EQ(uppercased("a\xFF"), "A\uFFFD");
}

TEST(TextLength, CountsCharactersAndUtf16Units) {
    const struct {
        std::string text;
        std::size_t characters, utf16Units;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {combiningE + "\r\n\U0001F1EB\U0001F1F7", 3, 8},  // é, CR LF, the French flag
        {thumbsUpToned, 1, 4},
        {family, 1, 8},
        {"\u4E2D\u6587", 2, 2},
        {"a\xFF\xC3", 3, 3},  // each invalid sequence is one U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterCount(c.text), c.characters) << c.text;
        EXPECT_EQ(utf16Length(c.text), c.utf16Units) << c.text;
    }
}

TEST(CompareScalarsAfterNFC, OrdersByScalarsOfComposedForms) {
    EXPECT_EQ(compareScalarsAfterNFC(combiningE, precomposedE), std::strong_ordering::equal);
    // U+00E9 sorts after "f" by scalar value, composed or not.
    EXPECT_EQ(compareScalarsAfterNFC(combiningE, "f"), std::strong_ordering::greater);
    EXPECT_EQ(compareScalarsAfterNFC("Z", "a"), std::strong_ordering::less);
    // Bopomofo readings: U+3105 before U+3128, and a tone mark (U+02CB) after nothing.
    EXPECT_EQ(compareScalarsAfterNFC("\u3105\u311A", "\u3128\u02CB"), std::strong_ordering::less);
    EXPECT_EQ(compareScalarsAfterNFC("\u3128", "\u3128\u02CB"), std::strong_ordering::less);
    // A supplementary scalar sorts after every BMP scalar (unlike UTF-16 order).
    EXPECT_EQ(compareScalarsAfterNFC("\U00020000", "\uFF5E"), std::strong_ordering::greater);
    EXPECT_EQ(compareScalarsAfterNFC("", ""), std::strong_ordering::equal);
}

TEST(UnicodeScalars, RoundTripAndRepairInvalidInput) {
    const std::string text = "a" + precomposedE + thumbsUpToned;
    const std::u32string scalars = unicodeScalars(text);
    EXPECT_EQ(scalars, (std::u32string{U'a', 0xE9, 0x1F44D, 0x1F3FD}));
    EXPECT_EQ(utf8FromScalars(scalars), text);
    // A stray continuation byte and a truncated sequence each become U+FFFD.
    EXPECT_EQ(unicodeScalars("x\x80y\xE2\x82"), (std::u32string{U'x', 0xFFFD, U'y', 0xFFFD}));
    // Surrogates and values past U+10FFFF are not scalars.
    EXPECT_EQ(utf8FromScalars(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
