/*
 * Pins how a phoneme string is cut into pieces no longer than a given limit. A window of that many
 * units is cut after its last blank or boundary mark, or hard at the limit if it has neither, and
 * blanks at the piece edges are dropped. A flag chooses whether a unit is a Unicode scalar or a
 * whole character, which changes both the count and what a mark can match. Fixed examples come
 * first, followed by a sweep over limits and both unit kinds.
 */
#include "velora/tts/shared/PhonemeChunker.h"

#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace chunker = velora::PhonemeChunker;
using Pieces = std::vector<std::string>;

namespace {

// Four scalars but two characters: with limit 3 it splits by scalars and stays whole by
// characters.
const std::string eAcuteTwice = "e\u0301e\u0301";

TEST(PhonemeChunker, CutsAfterSpacesAndMarksOrHardAtTheLimit) {
    struct Case {
        std::string text;
        int maxLength;
        bool scalars;
        Pieces expected;
    };
    // In "abc def ghi" with limit 5 the window is "abc d"; the cut falls after the blank, and
    // trimming leaves "abc".
    const Case cases[] = {
        {"abc def ghi", 5, false, {"abc", "def", "ghi"}},
        {"abcdefgh", 3, false, {"abc", "def", "gh"}},
        {"ab,cd ef", 3, false, {"ab,", "cd", "ef"}},
        // A mark that is the window's first unit is no cut point.
        {",abcd", 3, false, {",ab", "cd"}},
        // Leading blanks never count against the first window.
        {"  hello world", 5, false, {"hello", "world"}},
        {eAcuteTwice, 3, true, {"e\u0301e", "\u0301"}},
        {eAcuteTwice, 3, false, {eAcuteTwice}},
        {"ab\u2026 cd", 3, false, {"ab\u2026", "cd"}},
        {"ab\u2014cd", 3, false, {"ab\u2014", "cd"}},
        {"a b", 1, false, {"a", "b"}},
        {"   ", 2, false, {}},
        {"", 4, false, {}},
        {"  ", 4, false, {}},
        // Exactly maxLength units: one piece, trimmed.
        {" ab ", 4, false, {"ab"}},
        // Line breaks and other white space are blanks too.
        {"ab\ncd\u00a0ef", 3, false, {"ab", "cd", "ef"}},
        // The last space or mark of the window wins.
        {"a,b c.de", 6, false, {"a,b c.", "de"}},
        // A hyphen is no default mark.
        {"a-bcd", 3, false, {"a-b", "cd"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chunker::chunk(c.text, c.maxLength, chunker::defaultBoundaryPunctuation(), c.scalars), c.expected)
            << '"' << c.text << "\" max " << c.maxLength << (c.scalars ? " scalars" : "");
    }
}

TEST(PhonemeChunker, UsesTheCallersMarksUnitByUnit) {
    EXPECT_EQ(chunker::chunk("a-bcd", 3, {"-"}, false), (Pieces{"a-", "bcd"}));
    // A mark of two scalars matches a whole character, never a single scalar.
    const chunker::BoundaryPunctuation accented{"e\u0301"};
    EXPECT_EQ(chunker::chunk("xae\u0301bcd", 3, accented, false), (Pieces{"xae\u0301", "bcd"}));
    // By scalars the accent is a unit of its own, so the two-scalar mark can't match and the cuts
    // fall hard after 3 and 6 units, even between a letter and its accent.
    EXPECT_EQ(chunker::chunk("xae\u0301bcd", 3, accented, true), (Pieces{"xae", "\u0301bc", "d"}));
}

TEST(PhonemeChunker, EveryPieceFitsAndOnlyBlanksAreDropped) {
    const auto withoutBlanks = [](const std::string& text) {
        std::string kept;
        for (const char ch : text) {
            // Comparing with ' ' is enough here because the generated text holds no other white
            // space.
            if (ch != ' ') kept += ch;
        }
        return kept;
    };
    std::string text;
    for (int i = 0; i < 40; ++i) text += i % 7 == 0 ? "h\u0259\u02c8lo\u028a, \u00f0\u025b\u0279. " : "w\u025dld   k\u028cmz  ";
    for (const bool scalars : {false, true}) {
        for (const int maxLength : {1, 2, 7, 16, 50}) {
            const Pieces pieces = chunker::chunk(text, maxLength, chunker::defaultBoundaryPunctuation(), scalars);
            std::string joined;
            for (const auto& piece : pieces) {
                // Fatal, since front() and back() on an empty string are undefined.
                ASSERT_FALSE(piece.empty());
                EXPECT_NE(piece.front(), ' ');
                EXPECT_NE(piece.back(), ' ');
                const std::size_t units = scalars ? platform::text::unicodeScalars(piece).size()
                                                  : platform::text::characterCount(piece);
                EXPECT_LE(units, static_cast<std::size_t>(maxLength)) << piece;
                joined += piece;
            }
            // Pieces joined in order must equal the input apart from blanks, which catches lost,
            // repeated or reordered units.
            EXPECT_EQ(withoutBlanks(joined), withoutBlanks(text)) << "max " << maxLength;
        }
    }
}

TEST(PhonemeChunker, RejectsALimitBelowOne) {
    // Zero and a negative limit are both refused, even though the text itself is fine.
    for (const int maxLength : {0, -1}) {
        EXPECT_THROW(chunker::chunk("abc", maxLength, chunker::defaultBoundaryPunctuation(), false),
                     std::invalid_argument);
    }
}

TEST(PhonemeChunker, DefaultMarksAreTheEightPunctuationCharacters) {
    EXPECT_EQ(chunker::defaultBoundaryPunctuation(),
              (chunker::BoundaryPunctuation{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"}));
}

}  // namespace
