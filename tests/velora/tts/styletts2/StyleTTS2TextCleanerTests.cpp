/*
 * Pins the symbol table and the ids that encode derives from it. One test fixes the table's size
 * and chosen positions, and the other runs whole strings through encode, using positions in the
 * same table as the expected ids.
 */
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

TEST(StyleTTS2TextCleaner, TableHasOneSymbolPerCharacterInIdOrder) {
    const auto& symbols = StyleTTS2TextCleaner::symbols();
    // Both sizes stop the test when wrong, since the reads below go up to symbols[176].
    ASSERT_EQ(StyleTTS2TextCleaner::vocabularySize(), 177u);
    ASSERT_EQ(symbols.size(), 177u);
    EXPECT_EQ(symbols[0], "$");
    EXPECT_EQ(symbols[16], " ");
    EXPECT_EQ(symbols[17], "A");
    EXPECT_EQ(symbols[68], "z");
    EXPECT_EQ(symbols[69], "\u0251");
    EXPECT_EQ(symbols[78], "\u00E7");
    EXPECT_EQ(symbols[174], "'\u0329");
    EXPECT_EQ(symbols[175], "'");
    EXPECT_EQ(symbols[176], "\u1D7B");
    EXPECT_EQ(StyleTTS2TextCleaner::dictionary().size(), 177u);
}

TEST(StyleTTS2TextCleaner, EncodesCharactersUpToCanonicalEquivalence) {
    struct Case {
        std::string text;
        bool pad;
        std::vector<std::int32_t> ids;
    };
    // Padding puts one 0 in front, even for empty text, and "$" also encodes to 0. Characters
    // outside the table, such as "1" or a tab, yield no id. An apostrophe joined by U+0329 is one
    // symbol (174), while a bare one is 175.
    const std::vector<Case> cases = {
        {"", true, {0}},
        {"", false, {}},
        {"h\u0259\u02C8lo\u028A", true, {0, 50, 83, 156, 54, 57, 135}},
        {"a1b", false, {43, 44}},
        {"a\tb\n", false, {43, 44}},
        {"'", false, {175}},
        {"'\u0329", false, {174}},
        {"\u1D7B", false, {176}},
        {"$", false, {0}},
        {"a$b", true, {0, 43, 0, 44}},
        {"c\u0327", false, {78}},               // decomposed ç
        {"\u0259\u0303", false, {}},            // ə with a tilde is not in the table, skipped whole
        {"\u0259\u0303a", false, {43}},
        {";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ", false,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"\u2198'\u0329'", false, {173, 174, 175}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StyleTTS2TextCleaner::encode(c.text, c.pad), c.ids) << c.text << " pad " << c.pad;
    }
}

}  // namespace
}  // namespace velora
