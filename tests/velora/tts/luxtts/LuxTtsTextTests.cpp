/*
 * Pins how single characters are classed by letter and case, and how whole texts are keyed, split
 * and case-mapped, with composed and decomposed spellings of the same letter side by side.
 */
#include "velora/tts/luxtts/LuxTtsText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

// Not upper does not mean lower: the title-case row is cased yet neither, so callers have to ask
// for the case they need.
TEST(LuxTtsTextTests, CaseClassesFollowPropertiesAndMappings) {
    struct Case {
        std::string character;
        bool letter;
        bool cased;
        bool upper;
        bool lower;
    };
    for (const auto& c : std::vector<Case>{
             {"A", true, true, true, false},
             {"a", true, true, false, true},
             {"\u00df", true, true, false, true},             // ß: lower case, upper-cases to "SS"
             {"\u01c5", true, true, false, false},            // ǅ: title case is neither
             {"\u01c4", true, true, true, false},             // Ǆ
             {"A\u0301", true, true, true, false},            // two scalars: by its mappings
             {"e\u0301", true, true, false, true},
             {"1", false, false, false, false},
             {"'", false, false, false, false},
             {"\u4e2d", true, false, false, false},           // a letter without case
             {"\u0301", false, false, false, false},          // a lone mark is no letter
         }) {
        EXPECT_EQ(LuxTtsText::isLetter(c.character), c.letter) << c.character;
        EXPECT_EQ(LuxTtsText::isCased(c.character), c.cased) << c.character;
        EXPECT_EQ(LuxTtsText::isUpper(c.character), c.upper) << c.character;
        EXPECT_EQ(LuxTtsText::isLower(c.character), c.lower) << c.character;
    }
}

TEST(LuxTtsTextTests, KeysAreEqualForCanonicallyEquivalentTexts) {
    EXPECT_EQ(LuxTtsText::key("cafe\u0301"), LuxTtsText::key("caf\u00e9"));
    EXPECT_EQ(LuxTtsText::key("plain"), "plain");
    // Five scalars give three characters: a mark stays with its base letter, and a carriage return
    // with its line feed counts as one.
    EXPECT_EQ(LuxTtsText::characters("e\u0301a\r\n"), (std::vector<std::string>{"e\u0301", "a", "\r\n"}));
    // Case mapping can change the length, here from six characters to seven, so an index into the
    // input does not carry over to the result.
    EXPECT_EQ(LuxTtsText::upper("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(LuxTtsText::lower("\u0130"), "i\u0307") << "full mapping, no locale";
}

}  // namespace
}  // namespace velora
