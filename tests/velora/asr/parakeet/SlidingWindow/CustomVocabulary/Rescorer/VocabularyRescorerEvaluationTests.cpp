/*
 * Checks how one candidate is judged against a scripted matrix: which frames are searched, how the
 * term's boosted score is compared with the score of the words it would replace, and what comes
 * back when they cannot be compared. A candidate carries its own tokens and times, so most tests
 * use a rescorer with an empty vocabulary and call the evaluation directly. The last group calls
 * the stopword, length and reason rules on their own, without a matrix.
 */
#include "RescorerFixtures.h"

#include "platform/text/NumberFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace velora {
namespace {

using testing::fixtureTokenizer;
using testing::matrixSaying;
using testing::rescorerWith;
using testing::term;
using testing::vocabularyOf;
using Candidate = VocabularyRescorer::CTCMatchCandidate;

// Builds a candidate over words 0 to `spanLength` - 1 with a fixed similarity. The origin stays
// single-word even for a two-word span, so the "(multi-word)" reason expected below cannot come
// from it.
Candidate candidate(std::string phrase, std::string vocabTerm, std::vector<int> tokens, double start, double end,
                    int spanLength = 1) {
    Candidate c;
    c.origin = VocabularyRescorer::CandidateOrigin::termCentricSingleWord;
    c.originalPhrase = std::move(phrase);
    c.vocabTerm = std::move(vocabTerm);
    c.vocabTokens = std::move(tokens);
    c.similarity = 0.8f;
    c.spanLength = spanLength;
    for (int i = 0; i < spanLength; ++i) c.spanIndices.push_back(i);
    c.spanStartTime = start;
    c.spanEndTime = end;
    return c;
}

// Two decimals, as in the reason texts, so expected reasons can be built from the scores returned.
std::string two(float value) { return platform::text::formatFixed(value, 2); }

// ---- Search window ---------------------------------------------------------------

// The matrix says the single token 2 at one frame; the term's score is high
// exactly when that frame lies in the window.
TEST(RescorerEvaluation, SearchWindowTruncatesFramesAndAddsTheMargin) {
    struct Case {
        double frameDuration, start, end, margin;
        int frames, saidAt;
        bool inside;
    };
    // Start, end and margin are each divided by the frame duration and truncated before they are
    // combined. At 0.125 s a frame, 2.0 s is frame 16, 2.5 s is frame 20 and the margin is 4
    // frames, hence [12, 24). The last row gives 36 - 4 = 32 and 40 + 4 = 44, and 44 is lowered to
    // 40. Frames just inside and just outside pin both ends.
    const Case cases[] = {
        {0.08, 0.1, 0.9, 0.5, 40, 16, true},   // [0, 17): 1 - 6 raised to 0, 11 + 6
        {0.08, 0.1, 0.9, 0.5, 40, 17, false},
        {0.08, 0.1, 0.9, 0.5, 40, 0, true},
        {0.125, 2.0, 2.5, 0.5, 40, 12, true},  // [12, 24)
        {0.125, 2.0, 2.5, 0.5, 40, 11, false},
        {0.125, 2.0, 2.5, 0.5, 40, 23, true},
        {0.125, 2.0, 2.5, 0.5, 40, 24, false},
        {0.125, 4.5, 5.0, 0.5, 40, 39, true},  // the end is lowered to the frame count
    };
    const auto rescorer = rescorerWith(vocabularyOf({}));
    for (const auto& c : cases) {
        const auto logProbs = matrixSaying(c.frames, c.saidAt, {2});
        const auto result =
            rescorer.evaluateCTCMatch(candidate("kub", "k", {2}, c.start, c.end), logProbs, c.frameDuration, 0.0f, c.margin);
        ASSERT_TRUE(result.rawVocabularyCTCScore);
        // A frame that says the token gives it log 0.9, about -0.11; any other frame gives log
        // 0.00625, about -5.08. So -1.0 separates a window that holds the frame from one that
        // misses it.
        EXPECT_EQ(*result.rawVocabularyCTCScore > -1.0f, c.inside)
            << "said at " << c.saidAt << " span " << c.start << "-" << c.end << " score " << *result.rawVocabularyCTCScore;
    }
}

// ---- The decision -------------------------------------------------------------------

TEST(RescorerEvaluation, EqualScoresKeepTheWordsAndAWinReplacesThem) {
    // "kub" is one word-initial token for both the span and the term.
    const auto tokens = fixtureTokenizer()->encode("kub");
    ASSERT_EQ(tokens.size(), 1u);
    const auto logProbs = matrixSaying(10, 3, tokens);
    VocabularyRescorer::Config config;
    // With adaptive weights off, the weight passed in is the boost applied, which lets the checks
    // below compare floats exactly.
    config.useAdaptiveThresholds = false;
    const auto rescorer = rescorerWith(vocabularyOf({}), true, config);
    const auto c = candidate("kub", "kub", tokens, 0.3, 0.4);

    // With weight 0 both sides score the same token over the same window. The term must be
    // strictly higher to win, so the transcript's words stay.
    const auto tie = rescorer.evaluateCTCMatch(c, logProbs, 0.1, 0.0f, 0.1);
    EXPECT_TRUE(tie.comparisonWasPerformed);
    EXPECT_FALSE(tie.shouldReplace);
    EXPECT_EQ(tie.originalScore, tie.boostedVocabScore);
    EXPECT_EQ(tie.reason, "CTC-vs-CTC: 'kub'=" + two(tie.boostedVocabScore) + " <= 'kub'=" + two(tie.originalScore));

    const auto win = rescorer.evaluateCTCMatch(c, logProbs, 0.1, 0.5f, 0.1);
    EXPECT_TRUE(win.shouldReplace);
    EXPECT_EQ(win.effectiveBoost, 0.5f);
    EXPECT_EQ(win.boostedVocabScore, *win.rawVocabularyCTCScore + 0.5f);
    EXPECT_EQ(win.reason, "CTC-vs-CTC: 'kub'=" + two(win.boostedVocabScore) + " > 'kub'=" + two(win.originalScore));
}

TEST(RescorerEvaluation, TermAudioBeatsOtherWordsAndMultiWordReasonsSaySo) {
    const auto termTokens = fixtureTokenizer()->encode("kubernetes");
    // The term's tokens are said one per frame from frame 5, which is 0.5 s and the start of the
    // span. The phrase has the same letters but is written as two words, and it must score lower
    // on this audio.
    const auto logProbs = matrixSaying(20, 5, termTokens);
    const auto rescorer = rescorerWith(vocabularyOf({}));
    const auto result =
        rescorer.evaluateCTCMatch(candidate("Kuber netes", "kubernetes", termTokens, 0.5, 1.2, 2), logProbs, 0.1, 3.0f, 0.2);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_EQ(result.replacement, "Kubernetes");  // the first word's capital
    ASSERT_TRUE(result.rawOriginalCTCScore && result.rawVocabularyCTCScore);
    EXPECT_LT(*result.rawOriginalCTCScore, *result.rawVocabularyCTCScore);
    EXPECT_EQ(result.reason.rfind("CTC-vs-CTC (multi-word): 'kubernetes'=", 0), 0u) << result.reason;
    EXPECT_NE(result.reason.find(" > 'Kuber netes'="), std::string::npos) << result.reason;
}

TEST(RescorerEvaluation, ReplacementKeepsTheWritersCapitalOnly) {
    const auto tokens = fixtureTokenizer()->encode("kub");
    const auto logProbs = matrixSaying(10, 3, tokens);
    const auto rescorer = rescorerWith(vocabularyOf({}));
    // Only a capital at the start of the phrase carries over, and it changes only the term's first
    // letter: "kUB" becomes "KUB". A lowercase phrase never lowers the term's own capital, and a
    // leading digit stays as it is.
    const struct {
        const char* phrase;
        const char* term;
        const char* expected;
    } cases[] = {
        {"Cub", "kub", "Kub"}, {"Cub netes", "kUB", "KUB"}, {"cub", "kub", "kub"},
        {"Cub", "Kub", "Kub"}, {"Cub", "3ub", "3ub"},       {"cub", "Kub", "Kub"},
    };
    for (const auto& c : cases) {
        const auto result = rescorer.evaluateCTCMatch(candidate(c.phrase, c.term, tokens, 0.3, 0.4), logProbs, 0.1, 3.0f, 0.1);
        EXPECT_EQ(result.replacement, c.expected) << c.phrase << " / " << c.term;
    }
}

TEST(RescorerEvaluation, NoBoundarySpellingIsUsedOnlyWhenItScoresHigher) {
    const auto tokenizer = fixtureTokenizer();
    const auto boundary = tokenizer->encode("kub");            // ▁kub
    const auto inside = tokenizer->encodeWithoutBoundary("kub");  // k ub
    ASSERT_NE(boundary, inside);
    VocabularyRescorer::Config config;
    // The expected weights fit 3.0 times the square of tokens over pivot: two tokens give 3.0 * 4
    // / 9, about 1.33, and one token gives 3.0 / 9, about 0.33. The boost therefore tells which
    // spelling won.
    config.shortTermCbwTaperPivot = 3;  // the weight shows which spelling was used
    const auto rescorer = rescorerWith(vocabularyOf({}), true, config);
    // The candidate holds only the word-initial tokens, so the rescorer has to get the other
    // spelling from its tokenizer.
    const auto c = candidate("kub", "kub", boundary, 0.3, 0.5);

    const auto saysInside = rescorer.evaluateCTCMatch(c, matrixSaying(10, 3, inside), 0.1, 3.0f, 0.1);
    ASSERT_TRUE(saysInside.effectiveBoost);
    EXPECT_NEAR(*saysInside.effectiveBoost, 3.0f * 4 / 9, 1e-4f);  // two tokens
    EXPECT_GT(*saysInside.rawVocabularyCTCScore, -1.0f);  // the word-internal pieces were heard

    const auto saysBoundary = rescorer.evaluateCTCMatch(c, matrixSaying(10, 3, boundary), 0.1, 3.0f, 0.1);
    EXPECT_NEAR(*saysBoundary.effectiveBoost, 3.0f / 9, 1e-4f);  // one token
}

// ---- Early results ------------------------------------------------------------------

TEST(RescorerEvaluation, CandidatesThatCannotBeComparedNeverReplace) {
    const auto tokens = fixtureTokenizer()->encode("kub");
    const auto logProbs = matrixSaying(10, 3, tokens);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool tokenizer;
        std::string phrase;
        double frameDuration;
        double start;
        double end;
        std::string reason;
        bool vocabScored;
    };
    // Without a tokenizer the phrase cannot be turned into tokens, but the term brings its own and
    // is still scored. Unusable timing stops earlier, before either side is scored: a zero or NaN
    // duration or an infinite time gives no quotient that could be converted to a frame index.
    const Case cases[] = {
        {"no tokenizer", false, "kub", 0.1, 0.3, 0.4, "No tokenizer available", true},
        {"zero frame duration", true, "kub", 0.0, 0.3, 0.4, "Unusable frame timing", false},
        {"negative frame duration", true, "kub", -0.08, 0.3, 0.4, "Unusable frame timing", false},
        {"NaN frame duration", true, "kub", nan, 0.3, 0.4, "Unusable frame timing", false},
        {"infinite span end", true, "kub", 0.1, 0.3, inf, "Unusable frame timing", false},
    };
    for (const auto& c : cases) {
        const auto rescorer = rescorerWith(vocabularyOf({}), c.tokenizer);
        const auto result =
            rescorer.evaluateCTCMatch(candidate(c.phrase, "Kub", tokens, c.start, c.end), logProbs, c.frameDuration, 3.0f, 0.1);
        EXPECT_FALSE(result.shouldReplace) << c.name;
        EXPECT_FALSE(result.comparisonWasPerformed) << c.name;
        EXPECT_EQ(result.originalScore, -std::numeric_limits<float>::infinity()) << c.name;
        EXPECT_FALSE(result.rawOriginalCTCScore) << c.name;
        EXPECT_FALSE(result.effectiveBoost) << c.name;
        // The replacement text is filled in even for a refused candidate, so callers must go by
        // `shouldReplace`.
        EXPECT_EQ(result.replacement, "Kub") << c.name;
        EXPECT_EQ(result.reason, c.reason) << c.name;
        EXPECT_EQ(result.rawVocabularyCTCScore.has_value(), c.vocabScored) << c.name;
        if (c.vocabScored) {
            EXPECT_EQ(result.boostedVocabScore, *result.rawVocabularyCTCScore) << c.name;  // no boost
        }
    }
}

TEST(RescorerEvaluation, EmptyWindowGivesNoFiniteScoresAndNoReplacement) {
    const auto tokens = fixtureTokenizer()->encode("kub");
    const auto rescorer = rescorerWith(vocabularyOf({}));
    // A span after the last frame leaves an empty window: both scores are -infinity.
    const auto result = rescorer.evaluateCTCMatch(candidate("kub", "kub", tokens, 5.0, 6.0), matrixSaying(10, 3, tokens),
                                                  0.1, 3.0f, 0.0);
    // The span starts at frame 50 of a 10-frame matrix. The comparison still counts as performed,
    // but adding a boost to -infinity changes nothing and -infinity is not greater than itself, so
    // the words stay. Infinite scores are left out of the raw fields.
    EXPECT_TRUE(result.comparisonWasPerformed);
    EXPECT_FALSE(result.shouldReplace);
    EXPECT_FALSE(result.rawVocabularyCTCScore);
    EXPECT_FALSE(result.rawOriginalCTCScore);
}

// ---- Gates ------------------------------------------------------------------------

TEST(RescorerRules, StopwordSetsHoldTheirWords) {
    const auto& single = VocabularyRescorer::stopwords();
    const auto& multi = VocabularyRescorer::multiWordStopwords();
    // The exact sizes catch a word added or lost by accident, so a deliberate change to either set
    // must update them. The multi-word set must also stay a subset of the single-word one.
    EXPECT_EQ(single.size(), 122u);
    EXPECT_EQ(multi.size(), 83u);
    for (const auto& word : multi) EXPECT_EQ(single.count(word), 1u) << word;
    for (const char* word : {"the", "between", "am", "why", "their"}) EXPECT_EQ(multi.count(word), 1u) << word;
    for (const char* word : {"go", "thought", "just", "last", "way"}) {
        EXPECT_EQ(single.count(word), 1u) << word;
        EXPECT_EQ(multi.count(word), 0u) << word;
    }
    EXPECT_EQ(single.count("The"), 0u);  // compared with normalised words only
}

TEST(RescorerRules, StopwordRuleSkipsSingleStopwordsAndRaisesSpansHoldingOne) {
    const auto rescorer = rescorerWith(vocabularyOf({}), false);
    // A lone word is checked against the larger set and skipped outright. A longer span is never
    // skipped here: one word from the smaller set raises its minimum to 0.85, and a minimum
    // already above that, such as 0.9, stays.
    const struct {
        std::string word;
        int span;
        std::vector<std::string> words;
        float current;
        bool skip;
        float adjusted;
    } cases[] = {
        {"the", 1, {"the"}, 0.5f, true, 0.5f},
        {"thee", 1, {"thee"}, 0.5f, false, 0.5f},
        {"the data", 2, {"the", "data"}, 0.55f, false, 0.85f},
        {"go home", 2, {"go", "home"}, 0.55f, false, 0.55f},  // verbs only matter alone
        {"of the", 2, {"of", "the"}, 0.9f, false, 0.9f},
        {"data base", 2, {"data", "base"}, 0.55f, false, 0.55f},
    };
    for (const auto& c : cases) {
        const auto decision = rescorer.checkStopwordRules(c.word, c.span, c.words, "Term", c.current);
        EXPECT_EQ(decision.shouldSkip, c.skip) << c.word;
        EXPECT_FLOAT_EQ(decision.adjustedMinSimilarity, c.adjusted) << c.word;
    }
}

TEST(RescorerRules, LengthRatioRuleRaisesShortWordsOnly) {
    const auto rescorer = rescorerWith(vocabularyOf({}), false);
    // The minimum goes up to 0.8 only when the word has at most four letters and is less than 0.75
    // times as long as the term. "kuber" against twelve letters has a ratio of 0.42 and is still
    // left alone because of its five letters.
    const struct {
        const char* word;
        const char* term;
        float minimum;
        float expected;
    } cases[] = {
        {"kube", "kubern", 0.5f, 0.8f},        // 4 letters, ratio 0.67
        {"kube", "kubern", 0.9f, 0.9f},        // never lowered
        {"kuber", "kubernetesxx", 0.5f, 0.5f}, // five letters: not short
        {"kub", "kube", 0.5f, 0.5f},           // ratio 0.75 is not below
        {"", "", 0.5f, 0.5f},                  // no ratio
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules(c.word, c.term, 0.6f, c.minimum), c.expected)
            << c.word << " / " << c.term;
    }
}

TEST(RescorerRules, MissingScoresRewordTheReason) {
    // The first two rows have the same flags and differ only in their text, so it is the "inf" in
    // the reason that triggers the rewording. The flags then choose the sentence: not performed
    // gives unavailable, otherwise the outcome gives passed or rejected.
    const struct {
        const char* reason;
        bool performed;
        bool passed;
        const char* expected;
    } cases[] = {
        {"No tokenizer available", false, false, "No tokenizer available"},
        {"CTC-vs-CTC: 'a'=-1.00 > 'b'=-inf", false, false,
         "CTC comparison unavailable: required finite score evidence was missing"},
        {"CTC-vs-CTC: 'a'=-1.00 > 'b'=-inf", true, true,
         "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
        {"CTC-vs-CTC: 'a'=-inf <= 'b'=-1.00", true, false,
         "CTC comparison rejected: one or more finite diagnostic scores were unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason(c.reason, c.performed, c.passed), c.expected) << c.reason;
    }
}

}  // namespace
}  // namespace velora
