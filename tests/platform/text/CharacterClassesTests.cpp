/*
 * Checks the predicates that sort a user-perceived character, given as a UTF-8 string that may
 * hold several scalars, into letters, numbers, white space, line breaks, upper case and
 * punctuation. Each test runs a table of strings through the predicates and prints the offending
 * string on a mismatch. The empty string belongs to no class, and neither does an invalid byte
 * where one is tried.
 */
#include "platform/text/CharacterClasses.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::text;

TEST(CharacterClasses, JudgedByTheFirstScalar) {
    // The four flags are independent: the line breaks listed here are white space as well, while
    // space, tab and U+3000 are white space only. Keycap 1 counts as a number because its first
    // scalar is the digit; the variation selector and enclosing mark after it change nothing.
    const struct {
        std::string character;
        bool letter, number, whitespace, newline;
    } cases[] = {
        {"a", true, false, false, false},
        {"e\u0301", true, false, false, false},   // decomposed é
        {"\u30FC", true, false, false, false},    // ー (Lm)
        {"\u4E2D", true, false, false, false},
        {"\u3007", false, true, false, false},    // 〇 (Nl)
        {"\uFF15", false, true, false, false},    // full-width 5
        {"\u00BD", false, true, false, false},
        {"1\uFE0F\u20E3", false, true, false, false},  // keycap 1
        {" ", false, false, true, false},
        {"\u3000", false, false, true, false},
        {"\t", false, false, true, false},
        {"\n", false, false, true, true},
        {"\r\n", false, false, true, true},
        {"\r", false, false, true, true},
        {"\v", false, false, true, true},
        {"\f", false, false, true, true},
        {"\u0085", false, false, true, true},
        {"\u2028", false, false, true, true},
        {"\u2029", false, false, true, true},
        {"\u200B", false, false, false, false},  // zero-width space is not white space
        {"!", false, false, false, false},
        {"\U0001F44D\U0001F3FD", false, false, false, false},
        {"", false, false, false, false},
        {"\xFF", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLetterCharacter(c.character), c.letter) << c.character;
        EXPECT_EQ(isNumberCharacter(c.character), c.number) << c.character;
        EXPECT_EQ(isWhitespaceCharacter(c.character), c.whitespace) << c.character;
        EXPECT_EQ(isNewline(c.character), c.newline) << c.character;
    }
}

TEST(CharacterClasses, UppercaseCharacters) {
    // Staying the same when upper-cased is not enough: "1", U+4E2D and a lone U+0301 have no case
    // mapping and must still be false. U+01C5 fails because its upper-case form is a different
    // character, U+01C4.
    const struct {
        std::string character;
        bool uppercase;
    } cases[] = {
        {"\u00C9", true},      // É
        {"E\u0301", true},     // E + combining acute: equal to its upper-case form
        {"A", true},
        {"\u2160", true},      // Roman numeral one has the Uppercase property
        {"\u01C5", false},     // ǅ is title case
        {"a", false},
        {"e\u0301", false},
        {"\u00DF", false},     // ß upper-cases to SS
        {"1", false},
        {"\u4E2D", false},     // uncased
        {"\u0301", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUppercaseCharacter(c.character), c.uppercase) << c.character;
}

TEST(CharacterClasses, PunctuationCoversEveryPunctuationCategoryOnly) {
    // Symbols are the near misses: "$", "+" and "^" count as punctuation for the C function
    // ispunct, but Unicode puts them in the S categories, so a check built on ispunct would fail
    // these rows.
    const struct {
        std::string character;
        bool punctuation;
    } cases[] = {
        {"_", true},           // Pc
        {"\u2040", true},      // ⁀ Pc
        {"-", true},           // Pd
        {"\u2014", true},      // — Pd
        {"(", true},           // Ps
        {"\u300C", true},      // 「 Ps
        {")", true},           // Pe
        {"\u00AB", true},      // « Pi
        {"\u2018", true},      // ‘ Pi
        {"\u00BB", true},      // » Pf
        {"\u2019", true},      // ’ Pf
        {"'", true},           // Po
        {",", true},           // Po
        {"\u3002", true},      // 。 Po
        {"!\u0301", true},     // judged by its first scalar
        {"$", false},          // Sc
        {"+", false},          // Sm
        {"^", false},          // Sk
        {"\u00A9", false},     // © So
        {"a", false},
        {"1", false},
        {" ", false},
        {"\u0301", false},     // Mn
        {"", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPunctuationCharacter(c.character), c.punctuation) << c.character;
}

}  // namespace
