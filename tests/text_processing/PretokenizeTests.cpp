/*
 * Checks the step that cuts a text into words and marks and the step that joins them again.
 * pretokenize gives each Pretoken its text and the space owed before it; push_detokenized appends
 * one piece to an output, using that space and the end of what is already there. Pieces must
 * therefore be pushed in order.
 */
#include "text_processing/pretokenize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_processing {
namespace {

std::vector<std::string> texts(const std::vector<Pretoken>& tokens) {
    std::vector<std::string> result;
    for (const auto& token : tokens) result.push_back(token.text);
    return result;
}

std::string joined(const std::vector<Pretoken>& tokens) {
    std::string output;
    for (const auto& token : tokens) push_detokenized(output, token.space_before, token.text);
    return output;
}

TEST(Pretokenize, SplitsMarksAndJoinsWithNormalisedSpacing) {
    struct Case {
        std::string input;
        std::vector<std::string> tokens;
        std::string joined;
    };
    // Joining is not an exact copy of the input: runs of white space become one space, and a
    // closing mark before an ASCII letter or digit gains one, as in "wow! great". Marks inside a
    // number stay in its token, so "3.5" and "10:30" are single pieces, while "don't" splits in
    // three.
    const Case cases[] = {
        {"(hi),", {"(", "hi", ")", ","}, "(hi),"},
        {"don't", {"don", "'", "t"}, "don't"},
        {"1\u20132", {"1", "\u2013", "2"}, "1\u2013 2"},
        {"wow!great", {"wow", "!", "great"}, "wow! great"},
        {"(a)\u00e9", {"(", "a", ")", "\u00e9"}, "(a)\u00e9"},
        {"Hello,  \t world !", {"Hello", ",", "world", "!"}, "Hello, world !"},
        {"...", {".", ".", "."}, "..."},
        {"wait ?!", {"wait", "?", "!"}, "wait ?!"},
        {"3.5 1,000 10:30", {"3.5", "1,000", "10:30"}, "3.5 1,000 10:30"},
        {"\u00a712 [x]y", {"\u00a7", "12", "[", "x", "]", "y"}, "\u00a712 [x] y"},
        {"\"quoted.\"", {"\"", "quoted", ".", "\""}, "\"quoted.\""},
        {"a\nb\u2003c", {"a", "b", "c"}, "a b c"},
        {"x", {"x"}, "x"},
    };
    for (const auto& c : cases) {
        const auto tokens = pretokenize(c.input);
        EXPECT_EQ(texts(tokens), c.tokens) << c.input;
        EXPECT_EQ(joined(tokens), c.joined) << c.input;
    }
}

TEST(Pretokenize, OnlyTheFirstTokenOfEachLaterWordHasASpace) {
    const auto tokens = pretokenize("(one) two,");
    ASSERT_EQ(tokens.size(), 5u);
    const std::vector<std::string> spaces = {std::string(tokens[0].space_before), std::string(tokens[1].space_before),
                                             std::string(tokens[2].space_before), std::string(tokens[3].space_before),
                                             std::string(tokens[4].space_before)};
    // The space belongs to "two", the first piece of the second word, and not to the bracket
    // before it or the comma after it.
    EXPECT_EQ(spaces, (std::vector<std::string>{"", "", "", " ", ""}));
    EXPECT_TRUE(pretokenize("").empty());
}

TEST(PushDetokenized, AddsASpaceOnlyAfterClosingMarksBeforeAsciiAlphanumerics) {
    struct Case {
        std::string output, separator, piece, expected;
    };
    // Opening brackets and apostrophes add nothing, and an empty piece leaves the output as it
    // was.
    const Case cases[] = {
        {"a)", "", "b", "a) b"},
        {"a}", "", "7", "a} 7"},
        {"a\u2013", "", "x", "a\u2013 x"},
        {"a)", "", "\u00e9", "a)\u00e9"},
        {"a)", "", ",", "a),"},
        {"a(", "", "b", "a(b"},
        {"a'", "", "b", "a'b"},
        {"a", " ", "b", "a b"},
        {"", "", "b", "b"},
        {"a)", "", "", "a)"},
    };
    for (const auto& c : cases) {
        std::string output = c.output;
        push_detokenized(output, c.separator, c.piece);
        EXPECT_EQ(output, c.expected) << c.output << " + " << c.piece;
    }
}

}  // namespace
}  // namespace text_processing
