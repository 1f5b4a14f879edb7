/*
 * Checks splitting text into lines and trimming its ends, in both cases by a chosen set of
 * characters. Invalid UTF-8 in the input comes out as U+FFFD.
 */
#include "platform/text/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::text;
using Lines = std::vector<std::string>;

TEST(TextLines, SplitLinesAtEveryKindOfBreak) {
    // A break separates lines rather than ending them, so n breaks give n + 1 entries: "\n\n"
    // yields three empty lines and an empty text yields one. With lineFeedOnly, the CR of a CR LF
    // stays on the line before.
    const struct {
        std::string text;
        LineBreaks breaks;
        Lines expected;
    } cases[] = {
        {"a\r\nb\u2028c\vd", LineBreaks::anyNewline, {"a", "b", "c", "d"}},
        {"a\nb\rc\fd\u0085e\u2029f", LineBreaks::anyNewline, {"a", "b", "c", "d", "e", "f"}},
        // CR LF is one break; LF CR is two.
        {"a\n\rb", LineBreaks::anyNewline, {"a", "", "b"}},
        {"a\n", LineBreaks::anyNewline, {"a", ""}},
        {"\n\n", LineBreaks::anyNewline, {"", "", ""}},
        {"", LineBreaks::anyNewline, {""}},
        {"a\r\nb", LineBreaks::lineFeedOnly, {"a\r", "b"}},
        {"a\u2028b\nc", LineBreaks::lineFeedOnly, {"a\u2028b", "c"}},
        {"a\xFF\nb", LineBreaks::anyNewline, {"a\uFFFD", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitLines(c.text, c.breaks), c.expected) << c.text;
}

TEST(TextLines, TrimmingBySet) {
    // Trimming stops at the first character outside the set: with spaceSeparatorsAndTab the final
    // line feed of "word \n" also shields the space before it. In the last row E3 80 becomes a
    // single U+FFFD, and the two spaces after it are still removed.
    const struct {
        std::string text;
        TrimSet set;
        std::string expected;
    } cases[] = {
        {" \t\u3000word  \n", TrimSet::whitespaceAndNewlines, "word"},
        {"\r\n\u2028a b\u0085", TrimSet::whitespaceAndNewlines, "a b"},
        {" \t\u00A0word \n", TrimSet::spaceSeparatorsAndTab, "word \n"},
        {"\u2003word\t", TrimSet::spaceSeparatorsAndTab, "word"},
        {"\nword", TrimSet::spaceSeparatorsAndTab, "\nword"},
        {"\u200Bword\u200B", TrimSet::whitespaceAndNewlines, "\u200Bword\u200B"},  // not white space
        {" \n ", TrimSet::whitespaceAndNewlines, ""},
        {"", TrimSet::spaceSeparatorsAndTab, ""},
        {" \xFF ", TrimSet::whitespaceAndNewlines, "\uFFFD"},
        {"\xE3\x80 \u2003", TrimSet::spaceSeparatorsAndTab, "\uFFFD"},  // cut short before the end's spaces
    };
    for (const auto& c : cases) EXPECT_EQ(trimming(c.text, c.set), c.expected) << c.text;
}

}  // namespace
