/*
 * Checks how Supertonic3TextChunker::chunk() cuts text into pieces for a given character limit. A
 * table of small inputs pins the cutting rules one by one, and further tests cover word packing,
 * character counting, the shared samples and a very long run of abbreviations. Together they
 * describe a fallback order: paragraphs are kept apart, sentences are packed up to the limit, and
 * a sentence that is too long is cut at commas or, failing that, at blanks. A single word over the
 * limit stays whole.
 */
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"

#include "platform/text/Unicode.h"
#include "velora/tts/supertonic3/Supertonic3Fixtures.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using Chunks = std::vector<std::string>;

// A sentence of exactly `length` characters: "a" repeated, then a period.
std::string chunkerSentence(char letter, std::size_t length) { return std::string(length - 1, letter) + "."; }

// One row of the table: chunk(text, maxLen) must give exactly `expected`, in that order; `name`
// labels a failure.
struct Supertonic3ChunkCase {
    const char* name;
    std::string text;
    int maxLen;
    Chunks expected;
};

TEST(Supertonic3TextChunkerTest, CutsAtParagraphsSentencesClausesAndWords) {
    // Both pairs are joined by one blank under a limit of 70: 40 + 1 + 40 = 81 must be cut, while
    // 30 + 1 + 30 = 61 stays one chunk.
    const auto s40a = chunkerSentence('a', 40);
    const auto s40b = chunkerSentence('b', 40);
    const auto s30a = chunkerSentence('a', 30);
    const auto s30b = chunkerSentence('b', 30);
    // Many limits sit below the length of the whole text, so a cut is forced and its place shows
    // the rule. "Pi is 3.14 or so. Yes." has 22 characters against 18 and is cut after "so.", not
    // after "3.". In the comma row 16 + 2 + 13 = 31 fits into 35, the third clause would make it
    // 52, and the comma at the cut is dropped.
    const Supertonic3ChunkCase cases[] = {
        {"empty", "", 70, {}},
        {"blank", " \t\n \n\u3000", 70, {}},
        {"short paragraph stays whole", "One. Two!\nThree?", 70, {"One. Two!\nThree?"}},
        {"two 40-character sentences", s40a + " " + s40b, 70, {s40a, s40b}},
        {"two 30-character sentences", s30a + " " + s30b, 70, {s30a + " " + s30b}},
        {"paragraphs never share a chunk", "Hi.\n\nYo.", 70, {"Hi.", "Yo."}},
        {"a line of spaces separates paragraphs", "Hi.\n   \nYo.", 70, {"Hi.", "Yo."}},
        {"empty paragraphs skipped", "A.\n\n\n\n\nB.", 70, {"A.", "B."}},
        {"abbreviation keeps the sentence", "Dr. Smith came in. He sat.", 20, {"Dr. Smith came in.", "He sat."}},
        {"lower-case abbreviation breaks", "dr. smith came in.", 15, {"dr.", "smith came in."}},
        {"suffix test has no word boundary", "MDr. Who is here now.", 12, {"MDr. Who is", "here now."}},
        {"decimal point is no sentence end", "Pi is 3.14 or so. Yes.", 18, {"Pi is 3.14 or so.", "Yes."}},
        {"question mark and line break", "Why?\nBecause it is.", 15, {"Why?", "Because it is."}},
        {"comma clauses joined by comma-space", "alpha beta gamma, delta epsilon, zeta eta theta iota", 35,
         {"alpha beta gamma, delta epsilon", "zeta eta theta iota"}},
        {"long word stays whole", "tiny Supercalifragilisticexpialidocious tiny", 10,
         {"tiny", "Supercalifragilisticexpialidocious", "tiny"}},
        {"invalid bytes kept whole", "ab\xC3 cd.\xFF", 70, {"ab\xC3 cd.\xFF"}},
        {"invalid bytes count as characters", "abc\xC3 de\xFF fgh", 4, {"abc\xC3", "de\xFF", "fgh"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLen), c.expected) << c.name;
}

TEST(Supertonic3TextChunkerTest, LongSentenceWithoutCommasIsWordPacked) {
    // 100 characters: words of 1 to 10 letters.
    std::string sentence;
    for (int i = 0; sentence.size() < 99; ++i) {
        if (!sentence.empty()) sentence += ' ';
        sentence += std::string(static_cast<std::size_t>(1 + i % 10), static_cast<char>('a' + i % 26));
    }
    // Trims a last word that overshoots, so that the period makes exactly 100. A blank left at the
    // end would put a word break before the period, hence the `z`. With the present lengths 17
    // words give 83 letters and 16 blanks, which is 99 already.
    sentence.resize(99);
    if (sentence.back() == ' ') sentence.back() = 'z';
    sentence += '.';
    ASSERT_EQ(sentence.size(), 100u);
    const auto chunks = Supertonic3TextChunker::chunk(sentence, 70);
    ASSERT_GE(chunks.size(), 2u);
    std::string joined;
    for (const auto& chunk : chunks) {
        // The sentence is plain ASCII, so bytes and characters are the same number here.
        EXPECT_LE(chunk.size(), 70u) << chunk;
        joined += (joined.empty() ? "" : " ") + chunk;
    }
    // Rejoining with single blanks must restore the sentence, so packing may not drop, reorder or
    // split a word.
    EXPECT_EQ(joined, sentence);
}

TEST(Supertonic3TextChunkerTest, LengthsCountUserPerceivedCharacters) {
    // 20 Korean syllables written as decomposed jamo (2 to 3 scalars each) and
    // 10 family emoji: each a single character however many scalars it holds.
    const auto syllables = platform::text::normalizeNFD(
        "\uC548\uB155\uD558\uC138\uC694\uC624\uB298\uD68C\uC758\uB294\uC138\uC2DC\uC5D0\uC2DC\uC791\uD569\uB2C8"
        "\uB2E4\uC900\uBE44");
    // Anchors the two limits below: 20 is an exact fit and 19 is one too few only while the text
    // counts as 20.
    ASSERT_EQ(platform::text::characterCount(syllables), 20u);
    EXPECT_EQ(Supertonic3TextChunker::chunk(syllables, 20), Chunks{syllables});
    EXPECT_EQ(Supertonic3TextChunker::chunk(syllables, 19), Chunks{syllables});  // one word: stays whole
    std::string family;
    for (int i = 0; i < 10; ++i) family += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The blank counts too: 10 + 1 + 10 = 21 fits, and 20 forces a cut at the blank. Each emoji is
    // five scalars, so counting scalars would cut in both cases.
    EXPECT_EQ(Supertonic3TextChunker::chunk(family + " " + family, 21), Chunks{family + " " + family});
    EXPECT_EQ(Supertonic3TextChunker::chunk(family + " " + family, 20), (Chunks{family, family}));
}

TEST(Supertonic3TextChunkerTest, SamplesStayWithinTheLanguageLength) {
    for (const auto& sample : supertonic3_fixtures::textSamples()) {
        const int maxLen = std::string(sample.language) == "ko" || std::string(sample.language) == "ja" ? 57 : 70;
        const auto chunks = Supertonic3TextChunker::chunk(sample.text, maxLen);
        ASSERT_FALSE(chunks.empty()) << sample.name;
        for (const auto& chunk : chunks) {
            // Needs samples without a single word over the limit, as chunk() would leave such a
            // word whole.
            EXPECT_LE(platform::text::characterCount(chunk), static_cast<std::size_t>(maxLen)) << sample.name;
            EXPECT_FALSE(chunk.empty());
            EXPECT_EQ(chunk.find("\n\n"), std::string::npos) << sample.name;
        }
    }
}

// A paragraph whose first sentence runs on through 20,000 abbreviations: one
// sentence, packed word by word into chunks of 75 "Dr." each.
TEST(Supertonic3TextChunkerTest, LongRunOfAbbreviationsIsOneSentence) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Dr. ";
    text += "Who. Next one.";
    std::string fullChunk;
    // 75 "Dr." and 74 blanks make 299 characters; one more would need 303, over the limit of 300.
    // Full chunks take 266 * 75 = 19,950 of the words, which leaves 50.
    for (int i = 0; i < 75; ++i) fullChunk += i ? " Dr." : "Dr.";
    Chunks expected(266, fullChunk);
    std::string rest;
    for (int i = 0; i < 50; ++i) rest += "Dr. ";
    // The remainder has 50 * 4 + 4 = 204 characters. "Next one." would still fit beside it, at
    // 214, but the tail of a word-packed sentence is not joined with the sentence after it.
    expected.push_back(rest + "Who.");
    expected.emplace_back("Next one.");
    EXPECT_EQ(Supertonic3TextChunker::chunk(text, 300), expected);
}

}  // namespace
}  // namespace velora
