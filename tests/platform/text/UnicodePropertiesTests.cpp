/*
 * Pins down character property lookups, diacritic folding and UTF-8 validation with tables of
 * chosen characters. In the table tests a row holds one code point and its expected answers, and a
 * loop puts that code point through the related lookups, so a new case is a new row. The
 * expectations do not stop at the first mismatch, so one run reports the wrong answers across a
 * whole table. The folding and validation tests call their functions directly on short strings.
 */
#include "platform/text/UnicodeProperties.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace platform::text;

TEST(UnicodeProperties, classifiesByGeneralCategoryAndWhiteSpace) {
    // The flags follow the order of the checks in the loop below. They can overlap: a tab is both
    // control and white space, and a plain space is both white space and a space separator.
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
        // The cast makes the failure message print the code point as a hexadecimal number, which
        // identifies the row even for invisible characters.
        EXPECT_EQ(isControlOrFormat(c.scalar), c.controlOrFormat) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isWhiteSpace(c.scalar), c.whiteSpace) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isSpaceSeparator(c.scalar), c.spaceSeparator) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isDecimalDigit(c.scalar), c.decimalDigit) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isLetterOrMark(c.scalar), c.letterOrMark) << std::hex << static_cast<unsigned>(c.scalar);
    }
}

TEST(UnicodeProperties, generalCategoriesAndTheirGroups) {
    // Rows cover the general categories one by one. Separators, controls, format characters,
    // surrogates, private use and unassigned values belong to none of the five groups, so their
    // flags are all false. The surrogate and the value past U+10FFFF are plain integers because a
    // character literal cannot name them.
    const struct {
        char32_t scalar;
        GeneralCategory category;
        bool letter, mark, number, punctuation, symbol;
    } cases[] = {
        {U'A', GeneralCategory::Lu, true, false, false, false, false},
        {U'a', GeneralCategory::Ll, true, false, false, false, false},
        {U'\u01C5', GeneralCategory::Lt, true, false, false, false, false},  // ǅ
        {U'\u30FC', GeneralCategory::Lm, true, false, false, false, false},  // ー, prolonged sound mark
        {U'\u4E2D', GeneralCategory::Lo, true, false, false, false, false},
        {U'\u0301', GeneralCategory::Mn, false, true, false, false, false},
        {U'\u0903', GeneralCategory::Mc, false, true, false, false, false},
        {U'\u20DD', GeneralCategory::Me, false, true, false, false, false},
        {U'\uFF15', GeneralCategory::Nd, false, false, true, false, false},  // full-width 5
        {U'\u3007', GeneralCategory::Nl, false, false, true, false, false},  // 〇
        {U'\u00BD', GeneralCategory::No, false, false, true, false, false},
        {U'_', GeneralCategory::Pc, false, false, false, true, false},
        {U'-', GeneralCategory::Pd, false, false, false, true, false},
        {U'(', GeneralCategory::Ps, false, false, false, true, false},
        {U')', GeneralCategory::Pe, false, false, false, true, false},
        {U'\u00AB', GeneralCategory::Pi, false, false, false, true, false},
        {U'\u00BB', GeneralCategory::Pf, false, false, false, true, false},
        {U'\u3002', GeneralCategory::Po, false, false, false, true, false},
        {U'+', GeneralCategory::Sm, false, false, false, false, true},
        {U'\u00A5', GeneralCategory::Sc, false, false, false, false, true},
        {U'^', GeneralCategory::Sk, false, false, false, false, true},
        {U'\U0001F600', GeneralCategory::So, false, false, false, false, true},
        {U'\u3000', GeneralCategory::Zs, false, false, false, false, false},
        {U'\u2028', GeneralCategory::Zl, false, false, false, false, false},
        {U'\u2029', GeneralCategory::Zp, false, false, false, false, false},
        {U'\n', GeneralCategory::Cc, false, false, false, false, false},
        {U'\u200D', GeneralCategory::Cf, false, false, false, false, false},
        {0xD800, GeneralCategory::Cs, false, false, false, false, false},
        {U'\uE000', GeneralCategory::Co, false, false, false, false, false},
        {0x0378, GeneralCategory::Cn, false, false, false, false, false},
        {0x110000, GeneralCategory::Cn, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto scalar = static_cast<unsigned>(c.scalar);
        // The exact category is checked first and the groups after it, so a failure shows whether
        // the category itself or just its grouping is wrong.
        EXPECT_EQ(generalCategory(c.scalar), c.category) << std::hex << scalar;
        EXPECT_EQ(isLetter(c.scalar), c.letter) << std::hex << scalar;
        EXPECT_EQ(isMark(c.scalar), c.mark) << std::hex << scalar;
        EXPECT_EQ(isNumber(c.scalar), c.number) << std::hex << scalar;
        EXPECT_EQ(isPunctuation(c.scalar), c.punctuation) << std::hex << scalar;
        EXPECT_EQ(isSymbol(c.scalar), c.symbol) << std::hex << scalar;
        // The expected result is derived from three columns rather than stored, so the combined
        // lookup must agree with the separate ones.
        EXPECT_EQ(isLetterMarkOrNumber(c.scalar), c.letter || c.mark || c.number) << std::hex << scalar;
    }
}

TEST(UnicodeProperties, binaryProperties) {
    // These properties do not follow from the general category. The Roman numeral is a number by
    // category yet alphabetic and uppercase here, and the digit one is an emoji without emoji
    // presentation.
    const struct {
        char32_t scalar;
        bool alphabetic, uppercase, lowercase, cased, emoji, emojiPresentation;
    } cases[] = {
        {U'A', true, true, false, true, false, false},
        {U'\u00DF', true, false, true, true, false, false},   // ß
        {U'\u01C5', true, false, false, true, false, false},  // ǅ: cased, neither upper nor lower
        {U'\u2160', true, true, false, true, false, false},   // Roman numeral one: Nl but Uppercase
        {U'\u4E2D', true, false, false, false, false, false},
        {U'1', false, false, false, false, true, false},       // a keycap base
        {U'\u00A9', false, false, false, false, true, false},  // ©: emoji, text presentation
        {U'\U0001F600', false, false, false, false, true, true},
        {U'\u0301', false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto scalar = static_cast<unsigned>(c.scalar);
        EXPECT_EQ(isAlphabetic(c.scalar), c.alphabetic) << std::hex << scalar;
        EXPECT_EQ(isUppercase(c.scalar), c.uppercase) << std::hex << scalar;
        EXPECT_EQ(isLowercase(c.scalar), c.lowercase) << std::hex << scalar;
        // Cased is a column of its own because it is not simply upper or lower: the title-case
        // digraph has both of those false and is still cased.
        EXPECT_EQ(isCased(c.scalar), c.cased) << std::hex << scalar;
        EXPECT_EQ(isEmoji(c.scalar), c.emoji) << std::hex << scalar;
        EXPECT_EQ(isEmojiPresentation(c.scalar), c.emojiPresentation) << std::hex << scalar;
    }
}

TEST(UnicodeProperties, numericTypeAndValue) {
    // An empty value means the character has no numeric meaning, which differs from a value of
    // zero: U+3007 expects 0, while the letter a expects nothing. Type and value are separate too,
    // since superscript 2 and full-width 5 both have values but different types.
    const struct {
        char32_t scalar;
        NumericType type;
        std::optional<double> value;
    } cases[] = {
        {U'5', NumericType::decimal, 5},
        {U'\uFF15', NumericType::decimal, 5},  // full-width 5
        {U'\u0663', NumericType::decimal, 3},  // Arabic-Indic 3
        {U'\u00B2', NumericType::digit, 2},    // superscript 2
        {U'\u00BD', NumericType::numeric, 0.5},
        {U'\u4E8C', NumericType::numeric, 2},  // 二
        {U'\u3007', NumericType::numeric, 0},  // 〇
        {U'a', NumericType::none, std::nullopt},
        {0x110000, NumericType::none, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numericType(c.scalar), c.type) << std::hex << static_cast<unsigned>(c.scalar);
        // Compares optionals exactly, without a tolerance. That works because 0.5 and the small
        // whole numbers in the table are exact as doubles.
        EXPECT_EQ(numericValue(c.scalar), c.value) << std::hex << static_cast<unsigned>(c.scalar);
    }
}

TEST(UnicodeProperties, foldingDiacriticsKeepsBaseLetters) {
    // Here the accented letters are single precomposed code points, so folding has to separate the
    // base from its mark before dropping the mark.
    EXPECT_EQ(foldingDiacritics("Caf\u00E9 na\u00EFve"), "Cafe naive");
    // The same accent as a separate combining mark must give the same plain letter.
    EXPECT_EQ(foldingDiacritics("Cafe\u0301"), "Cafe");
    EXPECT_EQ(foldingDiacritics("plain"), "plain");
    // Letters that are not a base plus a mark stay as they are.
    EXPECT_EQ(foldingDiacritics("\u00F8\u00DF"), "\u00F8\u00DF");
}

TEST(UnicodeProperties, validUtf8) {
    // Empty text has no bad sequence in it, so it counts as valid.
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("Caf\xC3\xA9 \xF0\x9F\x91\x8D"));
    // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and here the text ends
    // straight after it.
    EXPECT_FALSE(isValidUTF8("Caf\xE9"));
    // A two-byte lead with its continuation byte missing.
    EXPECT_FALSE(isValidUTF8("\xC3"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));  // an encoded surrogate
}

}  // namespace
