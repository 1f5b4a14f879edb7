/*
 * Holds the CTC text decoders to exact answers on small hand-made inputs: joining token ids into
 * text, greedy decoding, beam search with and without a language model, and addition in log space.
 * Frames are mostly written as plain probabilities and turned into logs, and the same rows can be
 * packed into a model-style array so that both overloads must give one answer. The beam search
 * tests share a fixture that writes a tiny ARPA model to a temporary folder, loads it and removes
 * the folder afterwards.
 */
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcDecoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace {

using velora::ctcBeamSearch;
using velora::ctcGreedyDecode;
using velora::CtcVocabulary;
using Frames = std::vector<std::vector<float>>;

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// UTF-8 bytes of U+2581, the mark that begins a word in the token pieces.
const std::string mark = "\xE2\x96\x81";

// One frame of log-probabilities from probabilities.
std::vector<float> frame(std::initializer_list<float> probabilities) {
    std::vector<float> values;
    // Zero is mapped to minus infinity by hand, and a negative value would be too instead of
    // giving NaN.
    for (float p : probabilities) values.push_back(p > 0 ? std::log(p) : minusInfinity);
    return values;
}

// Packs the rows into shape [1, frames, values]. The width comes from the first frame, so there
// must be at least one frame and all must have the same length.
std::shared_ptr<coreml::MLMultiArray> asArray(const Frames& frames) {
    std::vector<double> values;
    for (const auto& f : frames) values.insert(values.end(), f.begin(), f.end());
    return coreml::test::makeArray({1, std::int64_t(frames.size()), std::int64_t(frames.front().size())}, values);
}

TEST(CtcTokenText, PiecesJoinedWithWordMarksAsSpaces) {
    const CtcVocabulary vocabulary{{0, mark + "he"}, {1, "llo"}, {2, mark + "wor"}, {3, "ld"}, {4, mark + " "}};
    // Id 9 has no entry and adds nothing. The mark of the first word would give a leading space,
    // which is trimmed.
    EXPECT_EQ(velora::decodeCtcTokenIds({0, 1, 9, 2, 3}, vocabulary), "hello world");
    // Piece 4 is a mark and a space, so two of them give four spaces and the mark of "wor" a
    // fifth.
    EXPECT_EQ(velora::decodeCtcTokenIds({0, 1, 4, 4, 2}, vocabulary), "hello     wor");  // inner runs stay
    EXPECT_EQ(velora::decodeCtcTokenIds({}, vocabulary), "");
}

TEST(CtcTokenText, UnicodeSpacesAndTabsAtTheEndsAreTrimmed) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", thin = "\xE2\x80\x89";
    const CtcVocabulary vocabulary{{0, nbsp + "a"},          {1, "b" + ideographic}, {2, ideographic + "c"},
                                   {3, "\t" + thin + "d\t"}, {4, "e" + nbsp + "f"},  {5, nbsp + ideographic},
                                   {6, "g\n"},               {7, "\xFF"}};
    const struct {
        std::vector<int> ids;
        std::string text;
    } cases[] = {
        {{0, 1}, "ab"},
        {{2}, "c"},
        {{3}, "d"},
        {{4}, "e" + nbsp + "f"},  // inner spaces stay
        {{5, 5}, ""},
        {{6}, "g\n"},             // a line break is no horizontal space
        {{5, 7, 5}, "\xFF"},      // a malformed byte is no space either
    };
    // Trimming has to work on whole UTF-8 characters at both ends, since the spaces here take two
    // or three bytes each.
    for (const auto& c : cases) EXPECT_EQ(velora::decodeCtcTokenIds(c.ids, vocabulary), c.text) << c.text;
}

// Collapsing goes by neighbouring frames: a, a, blank, a, b gives "a a b", while a, a, a, b gives
// "a b". An empty frame does not separate repeats as a blank does.
TEST(CtcGreedy, RepeatsCollapseUnlessABlankSeparatesThem) {
    const CtcVocabulary vocabulary{{0, mark + "a"}, {1, mark + "b"}};
    const int blank = 2;
    const auto a = frame({0.8f, 0.1f, 0.1f}), b = frame({0.1f, 0.8f, 0.1f}), none = frame({0.1f, 0.1f, 0.8f});
    const Frames separated{a, a, none, a, b};
    const Frames joined{a, a, a, b};
    EXPECT_EQ(ctcGreedyDecode(separated, vocabulary, blank), "a a b");
    EXPECT_EQ(ctcGreedyDecode(joined, vocabulary, blank), "a b");
    EXPECT_EQ(ctcGreedyDecode(*asArray(separated), vocabulary, blank), "a a b");
    // Equal values: the lower id wins; an empty frame is skipped.
    EXPECT_EQ(ctcGreedyDecode(Frames{{0.5f, 0.5f, 0.0f}, {}, {0.5f, 0.5f, 0.0f}}, vocabulary, blank), "a");
    // Another rank or type decodes nothing rather than reading past the data.
    const auto flat = coreml::test::makeArray({4}, {0, 1, 2, 3});
    EXPECT_EQ(ctcGreedyDecode(*flat, vocabulary, blank), "");
    std::vector<double> values;
    for (const auto& f : separated) values.insert(values.end(), f.begin(), f.end());
    // The shape is right, five frames of three values, so only the element type can be the cause
    // of the empty result.
    const auto doubles = coreml::test::makeArray({1, 5, 3}, values, coreml::MLMultiArrayDataType::float64);
    EXPECT_EQ(ctcGreedyDecode(*doubles, vocabulary, blank), "");
    EXPECT_EQ(ctcBeamSearch(*doubles, vocabulary, nullptr, 4, 0.0f, 0.0f, blank, 4), "");
}

class CtcBeamSearchTest : public ::testing::Test {
protected:
    CtcBeamSearchTest() {
        // mkdtemp replaces the X's in place, so the path must be a writable string, and folder_ is
        // taken from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "ctc-lm-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before load reads it. "world" and "word" have equal unigram scores; only the
        // pairs after "hello" tell them apart, -0.1 against -3.0.
        std::ofstream(folder_ / "words.arpa") << "\\data\\\n\\1-grams:\n-1.0\thello\t-0.3\n-1.2\tworld\n-1.2\tword\n"
                                                  "\\2-grams:\n-0.1\thello\tworld\n-3.0\thello\tword\n\\end\\\n";
        lm_ = velora::ARPALanguageModel::load(folder_ / "words.arpa");
    }
    ~CtcBeamSearchTest() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder_, ignored);
    }

    // "hello", then "word" a little likelier than "world" by sound alone.
    const CtcVocabulary vocabulary_{{0, mark + "hel"}, {1, "lo"}, {2, mark + "wor"}, {3, "ld"}, {4, "d"}};
    // One past the last vocabulary id, so each full frame has six values.
    static constexpr int blank = 5;
    // In the fifth frame "d" has 0.5 and "ld" 0.45, a gap of about 0.105 in natural logs. The pair
    // scores differ by 2.9, which outweighs that gap even when halved by the weight 0.5.
    const Frames frames_{frame({0.9f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f}), frame({0.02f, 0.9f, 0.02f, 0.02f, 0.02f, 0.02f}),
                         frame({0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.95f}), frame({0.01f, 0.01f, 0.9f, 0.02f, 0.02f, 0.04f}),
                         frame({0.01f, 0.01f, 0.01f, 0.45f, 0.5f, 0.03f}), frame({0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.95f})};
    std::filesystem::path folder_;
    velora::ARPALanguageModel lm_;
};

TEST_F(CtcBeamSearchTest, TheLanguageModelPicksTheLikelierWordPair) {
    // Width and candidate count are both 8, more than the six values of a frame, so no token is
    // cut before the model can favour it.
    EXPECT_EQ(ctcBeamSearch(frames_, vocabulary_, nullptr, 8, 0.5f, 0.0f, blank, 8), "hello word");
    EXPECT_EQ(ctcBeamSearch(frames_, vocabulary_, &lm_, 8, 0.5f, 0.0f, blank, 8), "hello world");
    EXPECT_EQ(ctcBeamSearch(*asArray(frames_), vocabulary_, &lm_, 8, 0.5f, 0.0f, blank, 8), "hello world");
    // Without a model, weight and bonus change nothing.
    EXPECT_EQ(ctcBeamSearch(frames_, vocabulary_, nullptr, 8, 100.0f, -100.0f, blank, 8), "hello word");
}

TEST_F(CtcBeamSearchTest, DegenerateSearchesGiveNoText) {
    // The expected text is a field because the last two cases, unlike the others, still decode to
    // "hello".
    struct Case {
        const char* name;
        Frames frames;
        int beamWidth;
        int candidates;
        int blankId;
        std::string expected;
    };
    const Case cases[] = {
        {"no frames", {}, 8, 8, blank, ""},
        {"empty first frame", {{}}, 8, 8, blank, ""},
        {"no beam", frames_, 0, 8, blank, ""},
        {"negative beam", frames_, -3, 8, blank, ""},
        {"no candidates", frames_, 8, 0, blank, ""},
        {"negative candidates", frames_, 8, -1, blank, ""},
        // Every id is a candidate and no path can pass through a blank.
        {"blank outside the frame", {frame({0.9f, 0.1f}), frame({0.1f, 0.9f})}, 4, 4, 7, "hello"},
        // A short frame's missing values count as minus infinity.
        {"short frame", {frame({0.9f, 0.05f, 0.05f, 0.0f, 0.0f, 0.0f}), frame({0.05f, 0.9f})}, 4, 4, blank, "hello"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctcBeamSearch(c.frames, vocabulary_, &lm_, c.beamWidth, 0.5f, 0.0f, c.blankId, c.candidates), c.expected)
            << c.name;
}

TEST(CtcLogAddExp, MinusInfinityIsNeutral) {
    EXPECT_EQ(velora::logAddExp(minusInfinity, -2.0f), -2.0f);
    EXPECT_EQ(velora::logAddExp(-2.0f, minusInfinity), -2.0f);
    EXPECT_NEAR(velora::logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6);
    // exp(-1000) underflows to zero, so adding the plain probabilities would give minus infinity.
    // The sum has to be formed from the difference of the logs, giving about -999.307.
    EXPECT_NEAR(velora::logAddExp(-1000.0f, -1000.0f), -1000.0f + std::log(2.0f), 1e-3);
}

}  // namespace
