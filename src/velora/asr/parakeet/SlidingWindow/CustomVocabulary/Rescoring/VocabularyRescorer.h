// Rewrites a finished transcript towards the user's vocabulary terms: spans of
// one to four words that resemble a term are scored, words and term alike,
// against the CTC log-probabilities of the same audio, and a span is replaced
// when the term, helped by a context-biasing weight, explains the audio
// better. Every compared candidate can be reported as evidence.
//
//   auto spotter = std::make_shared<const velora::CtcKeywordSpotter>(models, blankId);
//   auto rescorer = velora::VocabularyRescorer::create(spotter, vocabulary,
//                                                      velora::VocabularyRescorer::Config::defaultConfig());
//   auto out = rescorer.ctcTokenRescore(text, tokenTimings, logProbs, frameDuration,
//                                       /*cbw*/ 4.5f, /*marginSeconds*/ 0.5, /*minSimilarity*/ 0.52f);
//   if (out.wasModified) ... out.text, out.replacements ...
//   auto evidence = rescorer.ctcTokenEvaluateCandidates(text, tokenTimings, logProbs, frameDuration,
//                                                       4.5f, 0.5, 0.52f);
//
// A rescorer is an immutable value; one may serve several threads at once.
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/CandidateTerms.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/RescoringText.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velora {

class BKTree;

class VocabularyRescorer {
public:
    // ---- Configuration -------------------------------------------------

    struct Config {
        bool useAdaptiveThresholds = true;
        int referenceTokenCount = 3;
        std::int64_t shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        // The preset built from the context-biasing defaults and the five
        // VELORA_* tuning switches, read once per process on first use.
        static const Config& defaultConfig();
        // The same preset read from the environment now (what defaultConfig
        // caches).
        static Config fromEnvironment();

        // The weight added to a term's score of `tokenCount` CTC tokens:
        // smaller below the taper pivot (when it is 2 or more), larger above
        // referenceTokenCount (at least 1), growing with log2 of the length.
        float adaptiveCbw(float base, int tokenCount) const;

        bool operator==(const Config&) const = default;
    };

    // ---- Public results ------------------------------------------------

    // A half-open range of indices (words, tokens or UTF-8 bytes).
    struct IndexRange {
        int lowerBound = 0;
        int upperBound = 0;

        bool isEmpty() const noexcept { return upperBound <= lowerBound; }
        int count() const noexcept { return isEmpty() ? 0 : upperBound - lowerBound; }
        bool operator==(const IndexRange&) const = default;
    };

    // One applied replacement.
    struct RescoringResult {
        std::string originalWord;  // the replaced words joined by single spaces
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;  // the term's boosted score
        bool shouldReplace = false;
        std::string reason;

        bool operator==(const RescoringResult&) const = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;  // in the order applied
        bool wasModified = false;                   // replacements is not empty
        std::vector<std::string> detectedTerms;     // left empty here; the boosting session fills it

        bool operator==(const RescoreOutput&) const = default;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    // "wordCentric", ...; the case names.
    static std::string_view rawValue(CandidateOrigin origin) noexcept;
    static std::optional<CandidateOrigin> candidateOrigin(std::string_view rawValue) noexcept;

    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
    static std::string_view rawValue(LegacyApplicationOutcome outcome) noexcept;
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view rawValue) noexcept;

    // One candidate that reached the CTC comparison.
    struct CandidateEvidence {
        int candidateID = 0;  // position in its collection, in comparison order
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;  // each score absent when missing or not finite
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;  // 0..<0 when the span is not one ascending run
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;  // confirmed against the base text only
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;

        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;  // in candidateID order

        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    // The rescorer's own word record (not the recogniser's WordTiming).
    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;  // absent when the word's tokens were not contiguous

        bool operator==(const WordTiming&) const = default;
    };

    // ---- Records the passes hand to each other ----------------------------

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int> vocabTokens;
        float similarity = 0;
        int spanLength = 0;
        std::vector<int> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0;
        double spanEndTime = 0;

        bool operator==(const CTCMatchCandidate&) const = default;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;

        bool operator==(const CTCMatchResult&) const = default;
    };

    struct PendingReplacement {
        std::optional<int> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;

        bool operator==(const PendingReplacement&) const = default;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;  // in application order
    };

    // A transcript word while a pass rewrites it; replaced words after the
    // first of a span become empty.
    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
    };

    struct NearestWord {
        int index = 0;
        double delta = 0;
    };

    // ---- Text operations (shared with the candidate search) -----------------

    using NormalizedForm = RescoringText::NormalizedForm;

    static std::string normalizeForSimilarity(std::string_view text) {
        return RescoringText::normalizeForSimilarity(text);
    }
    static float stringSimilarity(std::string_view a, std::string_view b) {
        return RescoringText::stringSimilarity(a, b);
    }
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement) {
        return RescoringText::preserveCapitalization(original, replacement);
    }
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string>& aliases) {
        return RescoringText::normalizedForms(canonicalTerm, aliases);
    }
    static std::optional<std::string> substring(std::string_view text, IndexRange utf8Range);
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);
    // The forms of a term with the aliases of every term of the same lower-cased text.
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    // Normalised texts of every term and alias of the vocabulary.
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;

    // A term, its similarity and the number of words (1 to 4) it would replace.
    using CandidateMatch = CandidateTerms::CandidateMatch;
    // Terms resembling the word alone or joined with its following words,
    // best first (BK-tree search when useBKTree is set and a tree is held,
    // else a scan of every term).
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity,
                                                          std::optional<float> searchFloor) const;

    // ---- Construction ------------------------------------------------------

    // Loads the CTC tokenizer from `ctcModelDirectory` (default:
    // CtcTokenizer::getCtcModelDirectory()) and makes a rescorer that runs
    // the term-centric pass without diagnostics. The tokenizer's errors pass
    // through unchanged.
    static VocabularyRescorer create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                     CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    // Every field given. Without a tokenizer no comparison is ever made.
    // Throws std::invalid_argument for a null spotter.
    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config, bool debugMode = false,
                       bool useBKTree = false, std::shared_ptr<const BKTree> bkTree = nullptr,
                       int bkTreeMaxDistance = 3);

    const AppLogger& logger() const noexcept { return logger_; }
    const CtcKeywordSpotter& spotter() const noexcept { return *spotter_; }
    const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const noexcept { return ctcTokenizer_; }
    bool debugMode() const noexcept { return debugMode_; }
    bool useBKTree() const noexcept { return useBKTree_; }
    const std::shared_ptr<const BKTree>& bkTree() const noexcept { return bkTree_; }
    int bkTreeMaxDistance() const noexcept { return bkTreeMaxDistance_; }
    const Config& config() const noexcept { return config_; }

    // Words from recogniser tokens: a token starting with U+2581 or a space
    // opens a word; "<blank>", "<pad>" and empty tokens are skipped.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // ---- Entry points ------------------------------------------------------

    // Builds the word timings and runs the word-centric pass when useBKTree is
    // set, else the term-centric pass. Never fails.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                  double marginSeconds, float minSimilarity) const;
    // The same pass, reporting every compared candidate with its final outcome
    // instead of the rewritten text. Never fails.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity) const;

    // ---- Passes ------------------------------------------------------------
    // Without word timings, without frames, or with a frame duration that is
    // not a positive finite number, the transcript comes back unchanged.
    // `candidateEvidence`, when given, receives a record per compared candidate.

    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence = nullptr) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbMatrix& logProbs, double frameDuration,
                                                       float cbw, double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence = nullptr) const;

    // ---- Comparison of one candidate ---------------------------------------

    // Scores the term and the span's words inside the span's frames plus the
    // margin; the term wins when span score < term score + adaptive weight.
    // Never fails; a candidate that cannot be scored is returned not compared.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbMatrix& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;

    // A single stopword span is skipped; a longer span holding a stopword
    // needs similarity 0.85.
    StopwordDecision checkStopwordRules(const std::string& normalizedWord, int spanLength,
                                        const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                        float currentSimilarity) const;
    // A short word (at most 4 characters, under 3/4 of the term's length)
    // needs similarity 0.8.
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                float currentSimilarity, float minSimilarity) const;
    // The reason rewritten when a score it quotes is missing.
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);

    // Stopword sets, of normalised words.
    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& multiWordStopwords();

    // ---- Rescue, arbitration, finalisation ---------------------------------

    // Lets the keyword spotter propose spans the text similarity missed.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                          const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
                                          double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    // The contiguous run of words under [start, end], or the nearest word
    // within `fallbackRadius` seconds when none overlaps.
    std::vector<int> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                 double fallbackRadius) const;
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& wordTimings, double center);
    // The token indices of consecutive words whose token ranges join up.
    static std::optional<IndexRange> tokenRange(const std::vector<int>& indices,
                                                const std::vector<WordTiming>& wordTimings);
    // Appends one record when a collector is given; returns its id.
    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence);
    // Best first (similarity bucket of 0.05, shorter span, similarity,
    // gathering order); a replacement touching an occupied word is dropped.
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<int>& occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<int>& appliedCandidateIDs);

private:
    struct PassInputs {
        const CtcLogProbMatrix& logProbs;
        double frameDuration;
        float cbw;
        double marginSeconds;
        float minSimilarity;
    };
    struct PassState;
    struct TermContext {
        const CustomVocabularyTerm& term;
        const std::vector<int>& tokens;
        const std::vector<NormalizedForm>& forms;
        std::unordered_set<std::string> formSet;
        std::string canonical;
        float minSimilarity;
    };

    RescoreOutput runPass(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                          const CtcLogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                          float minSimilarity, CandidateEvidenceCollector* candidateEvidence) const;
    static bool canRescore(const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
                           double frameDuration);
    PassState beginPass(const std::vector<WordTiming>& wordTimings) const;
    void writePassHeader(std::string_view title, const std::vector<WordTiming>& wordTimings, const PassInputs& inputs,
                         bool wordCentric) const;
    static CTCMatchCandidate makeCandidate(CandidateOrigin origin, const CustomVocabularyTerm& term,
                                           const std::vector<int>& tokens, int first, int length, std::string phrase,
                                           float similarity, std::optional<std::string> alias,
                                           const std::vector<WordTiming>& wordTimings);
    void submitCandidate(const CTCMatchCandidate& candidate, const PassInputs& inputs,
                         std::vector<PendingReplacement>& pending, CandidateEvidenceCollector* candidateEvidence) const;
    void gatherTermCandidates(const CustomVocabularyTerm& term, const std::vector<WordTiming>& wordTimings,
                              const std::vector<std::string>& normalizedWords, const PassInputs& inputs,
                              PassState& state, CandidateEvidenceCollector* candidateEvidence) const;
    // False when the term's multi-word forms rule the whole term out.
    bool gatherMultiWordCandidates(const TermContext& context, const std::vector<WordTiming>& wordTimings,
                                   const PassInputs& inputs, PassState& state,
                                   CandidateEvidenceCollector* candidateEvidence) const;
    void gatherSingleWordCandidates(const TermContext& context, const std::vector<WordTiming>& wordTimings,
                                    const std::vector<std::string>& normalizedWords, const PassInputs& inputs,
                                    PassState& state, CandidateEvidenceCollector* candidateEvidence) const;
    void tryWordCentricMatch(const CandidateMatch& match, int p, const std::vector<WordTiming>& wordTimings,
                             const std::vector<std::string>& normalizedWords, const PassInputs& inputs,
                             PassState& state, CandidateEvidenceCollector* candidateEvidence) const;
    void rescueDetection(const CtcKeywordSpotter::KeywordDetection& detection, const std::vector<int>& indices,
                         const std::vector<WordTiming>& wordTimings,
                         const std::unordered_set<std::string>& vocabularyNormalizedSet, const PassInputs& inputs,
                         std::vector<PendingReplacement>& pendingReplacements,
                         CandidateEvidenceCollector* candidateEvidence) const;

    AppLogger logger_{"VocabularyRescorer"};
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    bool useBKTree_ = false;
    std::shared_ptr<const BKTree> bkTree_;
    int bkTreeMaxDistance_ = 3;
    Config config_;
};

}  // namespace velora
