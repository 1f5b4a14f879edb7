#include "platform/text/UnicodeProperties.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::text;

TEST(UnicodeProperties, classifiesByGeneralCategoryAndWhiteSpace) {
    const struct {
        char32_t scalar;
        bool controlOrFormat, whiteSpace, spaceSeparator, decimalDigit, letterOrMark;
    } cases[] = {
        {U'a', false, false, false, false, true},
        {U'\u0301', false, false, false, false, true},   // combining acute (Mn)
        {U'\t', true, true, false, false, false},
        {U'\u001F', true, false, false, false, false},   // unit separator: control, not white space
        {U'\u200B', true, false, false, false, false},   // zero-width space (Cf)
        {U' ', false, true, true, false, false},
        {U'\u00A0', false, true, true, false, false},
        {U'\u2028', false, true, false, false, false},   // line separator (Zl)
        {U'7', false, false, false, true, false},
        {U'\u0663', false, false, false, true, false},   // Arabic-Indic three
        {U'\u00BD', false, false, false, false, false},  // vulgar fraction: a number, not a digit
        {U'-', false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isControlOrFormat(c.scalar), c.controlOrFormat) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isWhiteSpace(c.scalar), c.whiteSpace) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isSpaceSeparator(c.scalar), c.spaceSeparator) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isDecimalDigit(c.scalar), c.decimalDigit) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isLetterOrMark(c.scalar), c.letterOrMark) << std::hex << static_cast<unsigned>(c.scalar);
    }
}

TEST(UnicodeProperties, foldingDiacriticsKeepsBaseLetters) {
    EXPECT_EQ(foldingDiacritics("Caf\u00E9 na\u00EFve"), "Cafe naive");
    EXPECT_EQ(foldingDiacritics("Cafe\u0301"), "Cafe");
    EXPECT_EQ(foldingDiacritics("plain"), "plain");
    // Letters that are not a base plus a mark stay as they are.
    EXPECT_EQ(foldingDiacritics("\u00F8\u00DF"), "\u00F8\u00DF");
}

TEST(UnicodeProperties, validUtf8) {
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("Caf\xC3\xA9 \xF0\x9F\x91\x8D"));
    EXPECT_FALSE(isValidUTF8("Caf\xE9"));
    EXPECT_FALSE(isValidUTF8("\xC3"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));  // an encoded surrogate
}

}  // namespace
