#include "velora/shared/StringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velora {
namespace {

using StringUtils::levenshteinDistance;

const std::string precomposedE = "\xC3\xA9";                                     // é
const std::string combiningE = "e\xCC\x81";                                      // e + U+0301
const std::string thumbsUpToned = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";            // 👍🏽
const std::string thumbsUp = "\xF0\x9F\x91\x8D";                                 // 👍
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

TEST(LevenshteinDistance, CountsEditsBetweenTexts) {
    const struct {
        std::string a;
        std::string b;
        int expected;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"kitten", "sitten", 1},
        {"kitten", "mitts", 3},
        {"kitten", "sitting", 3},
        {"ab", "ba", 2},                       // a swap is two edits
        {"Apple", "apple", 1},                 // case counts
        {"flaw", "lawn", 2},
        {"same", "same", 0},
        {"caf" + combiningE, "caf" + precomposedE, 0},   // canonically equal characters
        {combiningE, "e", 1},                  // the accent is part of the character
        {"a" + thumbsUpToned, "a", 1},         // one character of two scalars
        {thumbsUpToned, thumbsUp, 1},          // the tone makes it another character
        {family, "x", 1},
        {"na\xC3\xAFve", "naive", 1},          // ï vs i
    };
    for (const auto& c : cases) {
        EXPECT_EQ(levenshteinDistance(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(levenshteinDistance(c.b, c.a), c.expected) << "symmetric: " << c.a;
    }
}

TEST(LevenshteinDistance, WorksOverAnySequenceWithEquality) {
    EXPECT_EQ(levenshteinDistance(std::vector<int>{}, std::vector<int>{1, 2}), 2);
    EXPECT_EQ(levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(levenshteinDistance(std::vector<std::string>{"the", "cat", "sat"}, std::vector<std::string>{"a", "cat", "sat", "down"}), 2);
    EXPECT_EQ(levenshteinDistance(std::vector<char32_t>{U'a', U'b'}, std::vector<char32_t>{U'b', U'a'}), 2);
}

TEST(LevenshteinDistance, StaysWithinBoundsOnUnrelatedTexts) {
    // Distance is at least the length difference and at most the longer length.
    const std::string longer(40, 'x');
    const std::string shorter(25, 'y');
    EXPECT_EQ(levenshteinDistance(longer, shorter), 40);
    EXPECT_EQ(levenshteinDistance(longer, longer.substr(0, 25)), 15);
}

}  // namespace
}  // namespace velora
