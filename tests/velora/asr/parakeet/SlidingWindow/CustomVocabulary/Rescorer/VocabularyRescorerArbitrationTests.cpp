/*
 * Checks how won comparisons become edits of a transcript. Hand-built pending replacements go
 * through arbitration, which picks winners whose word spans do not clash, and through
 * finalisation, which also writes the terms into the word list and updates evidence records by
 * candidate id. Other tests cover mapping spans to token ranges, detection times to words, and
 * evidence to byte ranges in the base text. No matrix is scored here, so scores and reasons are
 * whatever a test puts in.
 */
#include "RescorerFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace velora {
namespace {

using testing::rescorerWith;
using testing::TimedWord;
using testing::vocabularyOf;
using testing::wordTimingsOf;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
using Pending = VocabularyRescorer::PendingReplacement;
using Range = VocabularyRescorer::IndexRange;

// Builds an entry that has already won its comparison, so only arbitration and finalisation can
// still drop it. `id` names the evidence record to update and stays empty in tests without a
// collector.
Pending pending(std::string term, float similarity, std::vector<int> span, std::optional<int> id = std::nullopt) {
    Pending p;
    p.candidateID = id;
    p.candidate.vocabTerm = term;
    p.candidate.spanIndices = span;
    p.candidate.spanLength = static_cast<int>(span.size());
    p.candidate.similarity = similarity;
    p.result.shouldReplace = true;
    p.result.comparisonWasPerformed = true;
    p.result.replacement = term;
    p.similarity = similarity;
    return p;
}

// Keeps the order of acceptance, so comparing the result checks the ranking as well as the
// winners.
std::vector<std::string> terms(const VocabularyRescorer::ReplacementArbitration& arbitration) {
    std::vector<std::string> names;
    for (const auto& accepted : arbitration.accepted) names.push_back(accepted.candidate.vocabTerm);
    return names;
}

// ---- Arbitration -----------------------------------------------------------------

TEST(RescorerArbitration, BucketsThenShorterSpansThenSimilarityThenGatheringOrder) {
    struct Case {
        const char* name;
        std::vector<Pending> pending;
        std::vector<std::string> accepted;
    };
    // The buckets fit similarity times 20, rounded to the nearest integer: 0.91 gives 18.2 and so
    // 18, 0.93 gives 18.6 and so 19, 0.94 gives 18.8 and also 19. Raw similarity decides only
    // after bucket and span length tie. In the row before the last, B has bucket 20 against 16 and
    // takes word 2 from A despite its longer span.
    const Case cases[] = {
        {"0.91 and 0.93 fall in buckets 18 and 19", {pending("A", 0.91f, {0}), pending("B", 0.93f, {0})}, {"B"}},
        {"same bucket: the shorter span", {pending("A", 0.94f, {0, 1}), pending("B", 0.93f, {1})}, {"B"}},
        {"same bucket and span: the higher similarity", {pending("A", 0.93f, {0}), pending("B", 0.94f, {0})}, {"B"}},
        {"full tie: the first gathered", {pending("A", 0.93f, {0}), pending("B", 0.93f, {0})}, {"A"}},
        {"a higher bucket beats a shorter span", {pending("A", 0.8f, {2}), pending("B", 1.0f, {1, 2, 3})}, {"B"}},
        {"disjoint winners all apply, best first",
         {pending("A", 0.6f, {0}), pending("B", 0.9f, {2}), pending("C", 0.7f, {1})}, {"B", "C", "A"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terms(VocabularyRescorer::arbitratePendingReplacements(c.pending, {})), c.accepted) << c.name;
    }
}

// A has the higher similarity but needs word 2, which is already taken, so it is dropped whole. B
// on word 3 still goes through, because a blocked entry does not stop the rest.
TEST(RescorerArbitration, OccupiedWordsBlockReplacements) {
    const auto arbitration =
        VocabularyRescorer::arbitratePendingReplacements({pending("A", 0.9f, {1, 2}), pending("B", 0.6f, {3})}, {2});
    EXPECT_EQ(terms(arbitration), std::vector<std::string>{"B"});
}

// ---- Finalisation ------------------------------------------------------------------

struct Finalised {
    VocabularyRescorer::RescoreOutput output;
    std::vector<VocabularyRescorer::CandidateEvidence> evidence;
};

// Runs finalisation alone. The rescorer needs neither terms nor a tokenizer because the pending
// entries already hold their results, and word times can be zero because these tests do not look
// at them.
Finalised finalise(const std::vector<std::string>& words, const std::vector<Pending>& pendingList,
                   VocabularyRescorer::CandidateEvidenceCollector* collector = nullptr) {
    const auto rescorer = rescorerWith(vocabularyOf({}), false);
    std::vector<VocabularyRescorer::ModifiedWord> modified;
    for (const auto& word : words) modified.push_back({word, 0, 0});
    std::set<int> replaced;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    auto output = rescorer.finalizeReplacements(pendingList, modified, replaced, replacements, collector);
    // The records are copied only now, after finalisation has updated their outcomes in the
    // collector.
    return {output, collector ? collector->candidates : std::vector<VocabularyRescorer::CandidateEvidence>{}};
}

// Words 1 to 3 become one word, and the comma and full stop inside the span vanish with them. The
// full stop of "now." stays because that word is outside the span.
TEST(RescorerFinalisation, ThreeWordSpanBecomesTheTermAndPunctuationGoesWithIt) {
    auto p = pending("Kubernetes", 0.9f, {1, 2, 3});
    p.candidate.originalPhrase = "cube, er netes.";
    p.result.originalScore = -3.0f;
    p.result.boostedVocabScore = -1.0f;
    p.result.reason = "CTC-vs-CTC (multi-word): ...";
    const auto result = finalise({"We", "cube,", "er", "netes.", "now."}, {p});
    EXPECT_EQ(result.output.text, "We Kubernetes now.");
    ASSERT_EQ(result.output.replacements.size(), 1u);
    EXPECT_EQ(result.output.replacements[0],
              (VocabularyRescorer::RescoringResult{"cube, er netes.", -3.0f, "Kubernetes", -1.0f, true,
                                                   "CTC-vs-CTC (multi-word): ..."}));
    EXPECT_TRUE(result.output.wasModified);
}

// "Later" has bucket 19 (0.95 times 20) and goes first. "Two" and "One" share bucket 18, so the
// shorter span wins word 1; "Two" then overlaps it and is dropped, which leaves "a" in place.
TEST(RescorerFinalisation, ReplacementsComeInArbitrationOrderAndEvidenceLearnsTheOutcome) {
    VocabularyRescorer::CandidateEvidenceCollector collector;
    for (int id = 0; id < 4; ++id) {
        VocabularyRescorer::CandidateEvidence record;
        record.candidateID = id;
        // Records 0 to 2 start as applied, so finalisation has to turn record 0 into superseded.
        // Record 3 lost its comparison and has no pending entry, so its outcome must stay as it
        // is.
        record.comparisonPassed = id != 3;
        record.legacyOutcome = id != 3 ? Outcome::applied : Outcome::rejectedByComparison;
        collector.candidates.push_back(record);
    }
    // Two-word winner and a one-word winner on one of its words, same bucket.
    const auto result = finalise({"a", "b", "c", "d"},
                                 {pending("Two", 0.9f, {0, 1}, 0), pending("One", 0.9f, {1}, 1),
                                  pending("Later", 0.95f, {3}, 2)},
                                 &collector);
    EXPECT_EQ(result.output.text, "a One c Later");
    ASSERT_EQ(result.output.replacements.size(), 2u);
    EXPECT_EQ(result.output.replacements[0].replacementWord, "Later");  // not text order
    EXPECT_EQ(result.output.replacements[1].replacementWord, "One");
    EXPECT_EQ(result.evidence[0].legacyOutcome, Outcome::supersededByOverlap);
    EXPECT_EQ(result.evidence[1].legacyOutcome, Outcome::applied);
    EXPECT_EQ(result.evidence[2].legacyOutcome, Outcome::applied);
    EXPECT_EQ(result.evidence[3].legacyOutcome, Outcome::rejectedByComparison);
}

// X ranks first, but its index 2 is past the last word, so the whole entry is skipped and word 1
// stays "b". It must not keep Y from being applied.
TEST(RescorerFinalisation, SpanOutsideTheWordListIsNotApplied) {
    const auto result = finalise({"a", "b"}, {pending("X", 0.9f, {1, 2}), pending("Y", 0.8f, {0})});
    EXPECT_EQ(result.output.text, "Y b");
    EXPECT_EQ(result.output.replacements.size(), 1u);
}

// ---- Words and tokens under a span ----------------------------------------------------

TEST(RescorerSpans, TokenRangeJoinsContiguousWordsOnly) {
    const std::string mark = "\xE2\x96\x81";
    std::vector<TokenTiming> tokens;
    // The marker is a separate literal because a hex escape swallows every hex digit after it:
    // written together, `a`, `c` and `e` would be read as part of the last escape.
    for (const char* text : {"\xE2\x96\x81" "a", "b", "\xE2\x96\x81" "c", "<blank>", "d", "\xE2\x96\x81" "e"}) {
        TokenTiming token;
        token.token = text;
        tokens.push_back(token);
    }
    const auto words = VocabularyRescorer::buildWordTimings(tokens);  // ab 0..<2, cd (gap), e 5..<6
    ASSERT_EQ(words.size(), 3u);
    // "cd" is made of tokens 2 and 4 with the blank at 3 between them, so neither it nor a span
    // that includes it has a contiguous range. Spans that are empty, skip a word or leave the list
    // must also give no range, not a partial one.
    const struct {
        std::vector<int> indices;
        std::optional<Range> expected;
    } cases[] = {
        {{0}, Range{0, 2}}, {{2}, Range{5, 6}}, {{0, 1}, std::nullopt}, {{1, 2}, std::nullopt},
        {{}, std::nullopt}, {{3}, std::nullopt}, {{0, 2}, std::nullopt}, {{-1}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::tokenRange(c.indices, words), c.expected) << ::testing::PrintToString(c.indices);
    }
}

TEST(RescorerSpans, DetectionsMapToOverlappingWordsOrTheNearestWithinHalfASecond) {
    // Word centres 0.5, 1.5, 2.1 and 3.7.
    const auto words = wordTimingsOf({{"one", 0.0, 1.0}, {"two", 1.0, 2.0}, {"three", 2.0, 2.2}, {"four", 3.6, 3.8}});
    const auto rescorer = rescorerWith(vocabularyOf({}), false);
    // Overlap is tried first, and the nearest centre is the fallback, up to the 0.5 s passed
    // below. The 2.5 to 2.5 row gives nothing although "three" is only 0.4 s away, so an empty
    // interval is refused before the fallback.
    const struct {
        double start, end;
        std::vector<int> expected;
    } cases[] = {
        {0.5, 1.5, {0, 1}},
        {1.0, 2.0, {0, 1, 2}},  // touching ends count
        {2.5, 2.5, {}},         // start not before end
        {2.4, 2.6, {2}},        // centre 2.5 is 0.4 s from "three"
        {2.6, 2.8, {}},         // centre 2.7 is 0.6 s from "three"
        {3.3, 3.5, {3}},        // centre 3.4 is 0.3 s from "four"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rescorer.wordIndices(words, c.start, c.end, 0.5), c.expected) << c.start << "-" << c.end;
    }
    EXPECT_FALSE(VocabularyRescorer::nearestWord({}, 1.0));
    const auto tie = VocabularyRescorer::nearestWord(words, 1.0);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->index, 0);  // 0.5 s from "one" and "two": the first wins
}

// ---- Evidence records ------------------------------------------------------------------

TEST(RescorerEvidence, ByteRangeIsKeptOnlyWhenTheBaseTextConfirmsIt) {
    // The opening quote takes bytes 0 and 1, "Data" 2 to 5, the space 6 and "base" 7 to 10. Ranges
    // leave out punctuation at a word's edges and exclude their end, so the first word is {2, 6}
    // and both words together are {2, 11}.
    VocabularyRescorer::CandidateEvidenceCollector collector;
    collector.baseText = "\xC2\xAB" "Data base\xC2\xBB, now";
    collector.baseWords = {"\xC2\xAB" "Data", "base\xC2\xBB,", "now"};
    collector.baseWordUTF8Ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);
    ASSERT_EQ(collector.baseWordUTF8Ranges[0], (Range{2, 6}));

    VocabularyRescorer::CTCMatchCandidate candidate;
    candidate.originalPhrase = "\xC2\xAB" "Data base\xC2\xBB,";
    candidate.vocabTerm = "database";
    candidate.spanIndices = {0, 1};
    candidate.spanLength = 2;
    candidate.spanStartTime = 0.5;
    candidate.spanEndTime = std::numeric_limits<double>::infinity();
    VocabularyRescorer::CTCMatchResult result;
    result.comparisonWasPerformed = true;
    result.shouldReplace = true;
    result.rawVocabularyCTCScore = -1.0f;
    result.effectiveBoost = 3.0f;  // the span's own score is missing
    result.reason = "CTC-vs-CTC (multi-word): 'database'=2.00 > 'Data base'=-inf";

    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, result, &collector), 0);
    candidate.spanIndices = {1, 0};  // not an ascending run
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, result, &collector), 1);
    candidate.spanIndices = {1, 2};  // aligned, but the text there is not the phrase
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate, result, &collector), 2);
    EXPECT_FALSE(VocabularyRescorer::recordCandidateEvidence(candidate, result, nullptr));

    const auto& first = collector.candidates[0];
    EXPECT_EQ(first.wordRange, (Range{0, 2}));
    EXPECT_EQ(first.baseTextUTF8Range, (Range{2, 11}));
    EXPECT_EQ(first.startTime, 0.5);
    EXPECT_FALSE(first.endTime);
    EXPECT_FALSE(first.rawOriginalCTCScore);
    EXPECT_TRUE(first.comparisonPassed);
    EXPECT_EQ(first.legacyOutcome, Outcome::applied);
    EXPECT_EQ(first.reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    // A span that is not an ascending run gets an empty word range. Record 2 has a usable span but
    // the wrong text, so it keeps its word range and loses only the byte range.
    EXPECT_EQ(collector.candidates[1].wordRange, (Range{0, 0}));
    EXPECT_FALSE(collector.candidates[1].baseTextUTF8Range);
    EXPECT_EQ(collector.candidates[2].wordRange, (Range{1, 3}));
    EXPECT_FALSE(collector.candidates[2].baseTextUTF8Range);
}

// The two failures differ in whether a comparison took place. `lost` was scored and came out
// lower, -2.0 plus 0.5 against -1.0, while `unavailable` keeps the default flags and has no scores
// at all.
TEST(RescorerEvidence, OutcomeFollowsTheComparison) {
    VocabularyRescorer::CandidateEvidenceCollector collector;
    VocabularyRescorer::CTCMatchCandidate candidate;
    candidate.spanIndices = {0};
    VocabularyRescorer::CTCMatchResult lost;
    lost.comparisonWasPerformed = true;
    lost.rawVocabularyCTCScore = -2.0f;
    lost.rawOriginalCTCScore = -1.0f;
    lost.effectiveBoost = 0.5f;
    lost.reason = "CTC-vs-CTC: 'x'=-1.50 <= 'y'=-1.00";
    VocabularyRescorer::CTCMatchResult unavailable;
    unavailable.reason = "No tokenizer available";
    VocabularyRescorer::recordCandidateEvidence(candidate, lost, &collector);
    VocabularyRescorer::recordCandidateEvidence(candidate, unavailable, &collector);
    EXPECT_EQ(collector.candidates[0].legacyOutcome, Outcome::rejectedByComparison);
    EXPECT_EQ(collector.candidates[0].reason, lost.reason);  // all scores present: unchanged
    EXPECT_EQ(collector.candidates[1].legacyOutcome, Outcome::unavailableEvidence);
    EXPECT_FALSE(collector.candidates[1].comparisonPassed);
    EXPECT_EQ(collector.candidates[1].reason, "No tokenizer available");
}

}  // namespace
}  // namespace velora
