/*
 * Runs VocabularyRescorer on small hand-made transcripts and checks which spans it proposes, what
 * it writes back and what the spotter adds. The gathering tests go through gathered(), whose
 * rescorer has no tokenizer, so candidates are recorded without being scored. Later tests mostly
 * pair the fixture tokenizer with a log-prob matrix that says chosen tokens at chosen frames.
 * Text, word times and matrix must then describe the same moments, or the comparison would look at
 * the wrong audio. Several tests pass the same arguments to ctcTokenRescore and
 * ctcTokenEvaluateCandidates to hold the rewritten text against the candidate record.
 */
#include "RescorerFixtures.h"

#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/BKTree.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace velora {
namespace {

using testing::basePhrases;
using testing::blankMatrix;
using testing::evenlyTimed;
using testing::fixtureTokenizer;
using testing::matrixSaying;
using testing::rescorerWith;
using testing::term;
using testing::TimedWord;
using testing::tokensOf;
using testing::vocabularyOf;
using Origin = VocabularyRescorer::CandidateOrigin;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;

// Puts exactly one space between words, which the byte ranges rely on: "data" and "base" give nine
// bytes, so a span over both is {0, 9}.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Every candidate the pass compares, found with a rescorer without tokenizer:
// each is recorded as not compared, so only the gathering is under test.
VocabularyRescorer::CandidateEvidenceOutput gathered(std::vector<CustomVocabularyTerm> terms,
                                                     const std::vector<std::string>& words, float minSimilarity = 0.52f,
                                                     bool wordCentric = false) {
    // The false leaves the tokenizer out, and the configuration turns the spotter rescue off, so
    // nothing but the text passes can add a candidate.
    const auto rescorer = rescorerWith(vocabularyOf(std::move(terms)), false, testing::configWithoutRescue(), wordCentric);
    const auto timed = evenlyTimed(words);
    // The transcript and the timings come from the same word list, so word indices agree. The
    // matrix holds only blanks, at 0.1 s a frame; its content does not matter because nothing is
    // scored here.
    return rescorer.ctcTokenEvaluateCandidates(joined(words), tokensOf(timed), blankMatrix(4 * int(words.size()) + 2),
                                               0.1, 4.5f, 0.5, minSimilarity);
}

// ---- Gathering ---------------------------------------------------------------------

TEST(RescorerPasses, StopwordsAloneAreNeverComparedAndSpansWithOneNeedMore) {
    // Both passes must obey the same stopword rules, so the checks run once for each.
    for (bool wordCentric : {false, true}) {
        SCOPED_TRACE(wordCentric ? "word-centric" : "term-centric");
        // "the" and "thea" are both one edit from "thee", a similarity of 0.75. Only the stopword
        // rule can keep the first out while the second is listed.
        EXPECT_EQ(basePhrases(gathered({term("thee", {12, 5})}, {"the", "thea"}, 0.52f, wordCentric)),
                  std::vector<std::string>{"thea"});
        // "the dxtx" joins to 0.71 against "thedata": enough for a span without stopwords, not with one.
        EXPECT_EQ(basePhrases(gathered({term("thedata", {12, 5})}, {"the", "dxtx"}, 0.52f, wordCentric)),
                  std::vector<std::string>{});
        // "thedxta" is one edit in seven from "thedata", about 0.86, which clears the higher bar
        // for a span holding a stopword.
        EXPECT_EQ(basePhrases(gathered({term("thedata", {12, 5})}, {"the", "dxta"}, 0.52f, wordCentric)),
                  std::vector<std::string>{"the dxta"});
    }
}

TEST(RescorerPasses, SplitWordsJoinIntoTheTerm) {
    // The two words are compared joined, as "database", which is why the similarity below is
    // exactly 1 although the transcript has a space.
    const auto output = gathered({term("database", {12, 5})}, {"data", "base"});
    ASSERT_EQ(output.candidates.size(), 1u);
    const auto& candidate = output.candidates[0];
    EXPECT_EQ(candidate.basePhrase, "data base");
    // The origin follows the number of words in the term, not in the span: two transcript words
    // still give the single-word origin because "database" is one word.
    EXPECT_EQ(candidate.origin, Origin::termCentricSingleWord);
    EXPECT_FLOAT_EQ(candidate.similarity, 1.0f);
    // Ranges are half-open. Words and tokens both give {0, 2} because tokensOf makes one token for
    // each word here, while the text range counts the bytes of the base text, space included.
    EXPECT_EQ(candidate.wordRange, (VocabularyRescorer::IndexRange{0, 2}));
    EXPECT_EQ(candidate.tokenRange, (VocabularyRescorer::IndexRange{0, 2}));
    EXPECT_EQ(candidate.baseTextUTF8Range, (VocabularyRescorer::IndexRange{0, 9}));
    // Without a tokenizer the term cannot be scored against the audio, so the candidate is kept in
    // the record with the reason instead of being dropped.
    EXPECT_EQ(candidate.legacyOutcome, Outcome::unavailableEvidence);
    EXPECT_EQ(candidate.reason, "No tokenizer available");
}

TEST(RescorerPasses, WhichSpansAreProposed) {
    // One row is a vocabulary, a transcript and the base phrases expected in order. A phrase
    // appears twice when two terms propose it.
    struct Case {
        const char* name;
        std::vector<CustomVocabularyTerm> terms;
        std::vector<std::string> words;
        float minSimilarity;
        std::vector<std::string> expected;
    };
    // The similarities are picked to sit close to the rule under test. "alphz zzzz" is five edits
    // in ten from "alpha beta", so 0.5 meets the argument but not the 0.55 floor; "alpha zzzz" is
    // four, so 0.6 passes. "kube" against "kubern" is two edits in six, about 0.67, above 0.52 but
    // below the 0.8 asked of short words. "ax" against "ab" is 0.5, far above 0.1, so only the
    // term's length can rule it out.
    const Case cases[] = {
        {"alias of a four-word term", {term("one two three four", {5}, std::vector<std::string>{"onetwo"})},
         {"onetwx"}, 0.52f, {"onetwx"}},
        {"five-word forms rule the whole term out", {term("one two three four five", {5}, std::vector<std::string>{"onetwo"})},
         {"onetwx"}, 0.52f, {}},
        {"the canonical text is left alone, an alias is compared",
         {term("Kubernetes", {5}, std::vector<std::string>{"kube"})}, {"kube", "kubernetes"}, 0.52f, {"kube"}},
        {"another term's text is not this term's candidate",
         {term("Postgres", {5}), term("Postgrex", {12})}, {"postgres"}, 0.52f, {}},
        {"a near miss is every similar term's candidate",
         {term("Postgres", {5}), term("Postgrex", {12})}, {"postgrez"}, 0.52f, {"postgrez", "postgrez"}},
        {"multi-word spans need 0.55", {term("alpha beta", {5})}, {"alphz", "zzzz"}, 0.5f, {}},
        {"multi-word span at 0.6", {term("alpha beta", {5})}, {"alpha", "zzzz"}, 0.5f, {"alpha zzzz"}},
        {"terms shorter than the minimum", {term("ab", {5})}, {"ax"}, 0.1f, {}},
        {"terms without tokens", {term("Postgres", {})}, {"postgrez"}, 0.52f, {}},
        {"short words need 0.8", {term("kubern", {5})}, {"kube"}, 0.52f, {}},
    };
    for (const auto& c : cases) {
        // Vectors are compared whole, so a change in the order of proposals fails as well as a
        // missing or extra one.
        EXPECT_EQ(basePhrases(gathered(c.terms, c.words, c.minSimilarity)), c.expected) << c.name;
    }
}

TEST(RescorerPasses, AliasMatchesCarryTheAliasAndMultiWordSpansTheirOrigin) {
    // "kube" equals the alias, so the candidate must name the alias that matched and not just the
    // canonical term it would be replaced with.
    const auto alias = gathered({term("Kubernetes", {5}, std::vector<std::string>{"kube"})}, {"kube"});
    ASSERT_EQ(alias.candidates.size(), 1u);
    EXPECT_EQ(alias.candidates[0].matchedAlias, "kube");

    const auto multi = gathered({term("alpha beta", {5})}, {"alpha", "betx"});
    ASSERT_EQ(multi.candidates.size(), 1u);
    // A term of two words gives the multi-word origin. "alpha betx" is one edit in ten from it,
    // 0.9, well over the floor for such spans.
    EXPECT_EQ(multi.candidates[0].origin, Origin::termCentricMultiWord);
    EXPECT_EQ(multi.candidates[0].wordRange, (VocabularyRescorer::IndexRange{0, 2}));
    // The match came through the canonical text, so no alias is recorded.
    EXPECT_FALSE(multi.candidates[0].matchedAlias);
}

// ---- Rewriting -----------------------------------------------------------------------

struct Scene {
    // Must hold the same words in the same order as the timings below; a test that changes one has
    // to change the other.
    std::string text = "we deploy kuber netes today";
    // At 0.1 s a frame, "kuber netes" covers frames 6 to 14, and the last word ends at frame 18,
    // inside the 20 frames of the matrix.
    std::vector<TimedWord> words{{"we", 0.0, 0.2}, {"deploy", 0.2, 0.6}, {"kuber", 0.6, 1.0},
                                 {"netes", 1.0, 1.4}, {"today", 1.4, 1.8}};
    // Has to stay declared before logProbs: members are initialised in declaration order, and the
    // matrix is built from these tokens.
    std::vector<int> termTokens = fixtureTokenizer()->encode("kubernetes");
    // The audio says "kubernetes" over "kuber netes".
    CtcLogProbMatrix logProbs = matrixSaying(20, 7, termTokens);
};

// The term-centric pass, the word-centric scan and the word-centric tree search find candidates in
// different ways, but must end in the same single replacement. The second term resembles nothing
// in the transcript and must leave no trace.
TEST(RescorerPasses, TermHeardInTheAudioReplacesTheSplitWords) {
    const Scene scene;
    const auto vocabulary = vocabularyOf({term("Kubernetes", scene.termTokens), term("Postgres", {5, 13})});
    // Built from the same terms the rescorer gets, so that what the tree finds belongs to that
    // vocabulary.
    const auto tree = std::make_shared<const BKTree>(vocabulary.terms);
    const struct {
        const char* name;
        // The switch picks the word-centric pass; with it on and no tree, words are compared by
        // scanning the vocabulary.
        bool useBKTree;
        std::shared_ptr<const BKTree> tree;
    } passes[] = {{"term-centric", false, nullptr}, {"word-centric scan", true, nullptr}, {"word-centric tree", true, tree}};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.name);
        // The pass is fixed at construction, so each row needs its own rescorer.
        const VocabularyRescorer rescorer(testing::logProbSpotter(), vocabulary, fixtureTokenizer(),
                                          testing::configWithoutRescue(), false, pass.useBKTree, pass.tree);
        const auto output =
            rescorer.ctcTokenRescore(scene.text, tokensOf(scene.words), scene.logProbs, 0.1, 4.5f, 0.5, 0.52f);
        EXPECT_EQ(output.text, "we deploy Kubernetes today");
        EXPECT_TRUE(output.wasModified);
        // A single replacement spans both words. Two entries would mean the halves had been
        // treated separately.
        ASSERT_EQ(output.replacements.size(), 1u);
        EXPECT_EQ(output.replacements[0].originalWord, "kuber netes");
        EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
        EXPECT_TRUE(output.replacements[0].shouldReplace);
        EXPECT_TRUE(output.detectedTerms.empty());
    }
}

TEST(RescorerPasses, AudioOfTheWordsKeepsThem) {
    const Scene scene;
    // The audio says the words as written: the term loses without a boost.
    const std::vector<TimedWord> words{{"kuber", 0.6, 1.0}, {"netes", 1.0, 1.4}};
    // Same frames as in the scene, but the matrix now says the tokens of "kuber netes", so the
    // audio favours the transcript over the term.
    const auto logProbs = matrixSaying(20, 6, fixtureTokenizer()->encode("kuber netes"));
    const auto rescorer = rescorerWith(vocabularyOf({term("Kubernetes", scene.termTokens)}));
    // The 0.0 in place of 4.5 is the boost given to the vocabulary term. At zero the two readings
    // compete on the audio alone.
    const auto evidence =
        rescorer.ctcTokenEvaluateCandidates("kuber netes", tokensOf(words), logProbs, 0.1, 0.0f, 0.5, 0.52f);
    ASSERT_EQ(basePhrases(evidence), std::vector<std::string>{"kuber netes"});
    // The span is still proposed, since its joined text equals the term, and it loses only in the
    // scoring. This outcome is different from unavailableEvidence, where no scoring takes place.
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, Outcome::rejectedByComparison);
    EXPECT_FALSE(evidence.candidates[0].comparisonPassed);
    // Same arguments as the evaluation, to show that a rejected candidate does not reach the text.
    const auto output = rescorer.ctcTokenRescore("kuber netes", tokensOf(words), logProbs, 0.1, 0.0f, 0.5, 0.52f);
    EXPECT_EQ(output.text, "kuber netes");
    EXPECT_FALSE(output.wasModified);
}

TEST(RescorerPasses, UnusableInputsLeaveTheTranscriptExactlyAsGiven) {
    const Scene scene;
    const std::string text = "we  deploy kuber   netes today";  // runs of spaces survive only untouched
    const auto rescorer = rescorerWith(vocabularyOf({term("Kubernetes", scene.termTokens)}));
    // These tokens would allow a replacement with the scene's matrix, so a row that rewrites
    // anything has got past its unusable input.
    const auto tokens = tokensOf(scene.words);
    // NaN needs its own row: every ordered comparison with it is false, so a test such as "less
    // than or equal to zero" would not catch it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<TokenTiming> tokens;
        CtcLogProbMatrix logProbs;
        double frameDuration;
    } cases[] = {
        {"no token timings", {}, scene.logProbs, 0.1},
        {"no frames", tokens, {}, 0.1},
        {"zero frame duration", tokens, scene.logProbs, 0.0},
        {"negative frame duration", tokens, scene.logProbs, -0.1},
        {"NaN frame duration", tokens, scene.logProbs, nan},
    };
    for (const auto& c : cases) {
        const auto output = rescorer.ctcTokenRescore(text, c.tokens, c.logProbs, c.frameDuration, 4.5f, 0.5, 0.52f);
        // The whole output is compared, so the replacements, the modified flag and the last list
        // must be empty or false too, not just the text unchanged.
        EXPECT_EQ(output, (VocabularyRescorer::RescoreOutput{text, {}, false, {}})) << c.name;
        const auto evidence =
            rescorer.ctcTokenEvaluateCandidates(text, c.tokens, c.logProbs, c.frameDuration, 4.5f, 0.5, 0.52f);
        EXPECT_TRUE(evidence.candidates.empty()) << c.name;
        EXPECT_EQ(evidence.baseText, text) << c.name;
        // The base words are still built from the timings when nothing can be scored: none for the
        // row without tokens and five for the others, one word per token.
        EXPECT_EQ(evidence.baseWords.size(), c.tokens.size()) << c.name;
    }
}

TEST(RescorerPasses, TextIsRebuiltFromTheWordsEvenWithoutAReplacement) {
    // Nothing in "we deploy" resembles the term, so the pass runs with usable input and finds no
    // candidate, unlike the early return on unusable input.
    const auto rescorer = rescorerWith(vocabularyOf({term("Kubernetes", {5})}));
    const auto output = rescorer.ctcTokenRescore("we   deploy", tokensOf(evenlyTimed({"we", "deploy"})), blankMatrix(8),
                                                 0.1, 4.5f, 0.5, 0.52f);
    // The three spaces shrink to one because the text is put together from the timed words. The
    // flag below stays false all the same: it reports replacements, not changes in spacing.
    EXPECT_EQ(output.text, "we deploy");
    EXPECT_FALSE(output.wasModified);
}

// ---- Spotter rescue ------------------------------------------------------------------

// "banana" looks nothing like the term, but the audio under it says the term.
VocabularyRescorer::CandidateEvidenceOutput rescueScene(int termCount, std::string* text) {
    // Uses the term's real tokens, both as the term's own and as what the matrix says, so the
    // spotter can find it.
    const auto tokens = fixtureTokenizer()->encode("kubernetes");
    std::vector<CustomVocabularyTerm> terms{term("Kubernetes", tokens)};
    // Fillers without tokens are never spotted nor proposed, but count.
    for (int i = 1; i < termCount; ++i) terms.push_back(term("filler" + std::to_string(i), {}));
    // The default configuration leaves the rescue on, unlike configWithoutRescue() in the tests
    // above.
    const auto rescorer = rescorerWith(vocabularyOf(terms), true, VocabularyRescorer::Config{});
    // Words last a second each, so "banana" covers frames 10 to 20 of the 30, and the term is said
    // inside that stretch.
    const std::vector<TimedWord> words{{"we", 0.0, 1.0}, {"banana", 1.0, 2.0}, {"today", 2.0, 3.0}};
    const auto logProbs = matrixSaying(30, 11, tokens);
    *text = rescorer.ctcTokenRescore("we banana today", tokensOf(words), logProbs, 0.1, 4.5f, 0.5, 0.52f).text;
    // Repeats the arguments of the rescoring above, so the returned evidence describes the same
    // run that produced the text.
    return rescorer.ctcTokenEvaluateCandidates("we banana today", tokensOf(words), logProbs, 0.1, 4.5f, 0.5, 0.52f);
}

// The rescue works up to ten terms. rescueScene(10) holds the real term and nine fillers; one more
// filler, with the same words and audio, turns it off.
TEST(RescorerPasses, SpotterRescuesTermsTheTextMissedForSmallVocabulariesOnly) {
    std::string text;
    const auto ten = rescueScene(10, &text);
    EXPECT_EQ(text, "we Kubernetes today");
    ASSERT_EQ(ten.candidates.size(), 1u);
    // The text passes cannot have proposed "banana", so the origin must name the spotter.
    EXPECT_EQ(ten.candidates[0].origin, Origin::spotterRescue);
    EXPECT_EQ(ten.candidates[0].basePhrase, "banana");
    EXPECT_EQ(ten.candidates[0].legacyOutcome, Outcome::applied);

    const auto eleven = rescueScene(11, &text);
    EXPECT_EQ(text, "we banana today");
    EXPECT_TRUE(eleven.candidates.empty());
}

TEST(RescorerPasses, RescueLeavesSpansThatAlreadyReadTheTermAlone) {
    // The audio says the term over "kube", just as the rescue would need, so the spotter has every
    // reason to find it there.
    const auto tokens = fixtureTokenizer()->encode("kubernetes");
    const auto rescorer =
        rescorerWith(vocabularyOf({term("Kubernetes", tokens, std::vector<std::string>{"kube"})}), true,
                     VocabularyRescorer::Config{});
    const std::vector<TimedWord> words{{"we", 0.0, 1.0}, {"kube", 1.0, 2.0}, {"today", 2.0, 3.0}};
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("we kube today", tokensOf(words),
                                                              matrixSaying(30, 11, tokens), 0.1, 4.5f, 0.5, 0.52f);
    // The alias is compared by the pass, never proposed again by the spotter.
    ASSERT_EQ(evidence.candidates.size(), 1u);
    // One candidate with the text pass's origin shows that the span was not listed a second time
    // as a rescue.
    EXPECT_EQ(evidence.candidates[0].origin, Origin::termCentricSingleWord);
    EXPECT_EQ(evidence.candidates[0].matchedAlias, "kube");
}

// Same transcript and audio as rescueScene, with a vocabulary well under the size limit, so the
// configuration alone keeps "banana" in place.
TEST(RescorerPasses, RescueIsSwitchedOffByTheConfiguration) {
    const auto tokens = fixtureTokenizer()->encode("kubernetes");
    const auto rescorer = rescorerWith(vocabularyOf({term("Kubernetes", tokens)}), true, testing::configWithoutRescue());
    const std::vector<TimedWord> words{{"we", 0.0, 1.0}, {"banana", 1.0, 2.0}, {"today", 2.0, 3.0}};
    EXPECT_EQ(rescorer.ctcTokenRescore("we banana today", tokensOf(words), matrixSaying(30, 11, tokens), 0.1, 4.5f, 0.5,
                                       0.52f)
                  .text,
              "we banana today");
}

// ---- Entry points agree --------------------------------------------------------------

TEST(RescorerEntryPoints, EvaluationListsTheSameWinnersAsRescoring) {
    const Scene scene;
    // With the rescue on, the spotter also proposes "kuber netes today"; the
    // closer text match wins arbitration and the rescue is superseded.
    const auto rescorer = rescorerWith(vocabularyOf({term("Kubernetes", scene.termTokens)}), true,
                                       VocabularyRescorer::Config{});
    const auto tokens = tokensOf(scene.words);
    const auto output = rescorer.ctcTokenRescore(scene.text, tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.52f);
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(scene.text, tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.52f);

    // Base words come back as spoken in the transcript, before any replacement.
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"we", "deploy", "kuber", "netes", "today"}));
    std::vector<std::string> applied;
    for (const auto& candidate : evidence.candidates) {
        // Superseded and rejected candidates stay in the evidence, so only the applied ones may be
        // held against the replacements.
        if (candidate.legacyOutcome == Outcome::applied) applied.push_back(candidate.basePhrase);
        // The ID is the candidate's position in the returned list; the pointer difference gives
        // that index.
        EXPECT_EQ(candidate.candidateID, &candidate - evidence.candidates.data());
    }
    std::vector<std::string> replaced;
    for (const auto& replacement : output.replacements) replaced.push_back(replacement.originalWord);
    // Compares content and order: both entry points must pick the same winners and list them in
    // the same sequence.
    EXPECT_EQ(applied, replaced);
    EXPECT_EQ(output.text, "we deploy Kubernetes today");
}

TEST(RescorerEntryPoints, OneRescorerServesSeveralThreadsAtOnce) {
    const Scene scene;
    const auto rescorer = rescorerWith(vocabularyOf({term("Kubernetes", scene.termTokens)}), true,
                                       VocabularyRescorer::Config{});
    const auto tokens = tokensOf(scene.words);
    // The reference result comes from a plain call before any thread starts.
    const auto expected = rescorer.ctcTokenRescore(scene.text, tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.52f);
    // Sized up front and not resized later, so the references held by the threads stay valid and
    // each thread writes its own element.
    std::vector<VocabularyRescorer::RescoreOutput> outputs(4);
    std::vector<std::thread> threads;
    for (auto& output : outputs) {
        // Scene, tokens and rescorer are shared by reference and only read. The one const rescorer
        // must therefore give the same result to concurrent callers.
        threads.emplace_back([&] { output = rescorer.ctcTokenRescore(scene.text, tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.52f); });
    }
    // All threads are joined before the outputs are read, and before the locals they refer to go
    // out of scope.
    for (auto& thread : threads) thread.join();
    for (const auto& output : outputs) EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace velora
