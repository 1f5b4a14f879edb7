/*
 * Turns recogniser tokens into timed words, scales the biasing weight by term length and hands the
 * words to one of two rescoring passes. Both entry points build the words first and then go
 * through runPass, which picks the pass from the useBKTree flag. Plain rescoring returns the
 * pass's text, while candidate evaluation passes in a collector and returns what the pass recorded
 * there. These methods are const and keep their working state in locals, so calls leave nothing
 * behind in the rescorer.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/PieceText.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace velora {

namespace {

// The order must follow the cases of CandidateOrigin: rawValue uses the enum value as index and
// candidateOrigin casts the index back. For example, termCentricMultiWord is value 2 and finds its
// name at position 2. A new case needs its name at the matching position and a larger array, or
// the lookup reads the wrong entry or past the end.
constexpr std::array<std::string_view, 4> originNames{"wordCentric", "termCentricSingleWord", "termCentricMultiWord",
                                                      "spotterRescue"};
// Tied to the order of LegacyApplicationOutcome in the same way as the names above.
constexpr std::array<std::string_view, 4> outcomeNames{"applied", "rejectedByComparison", "unavailableEvidence",
                                                       "supersededByOverlap"};

bool isSkippedToken(const std::string& token) { return token.empty() || token == "<blank>" || token == "<pad>"; }

// The token's text after a leading word mark or space; none when it has neither.
std::optional<std::string> textAfterWordStart(const std::string& token) {
    if (!PieceText::beginsWord(token)) return std::nullopt;
    return std::string(PieceText::withoutWordStart(token));
}

// The word being assembled from tokens.
struct WordInProgress {
    std::string text;
    int firstToken = 0;
    int lastToken = 0;
    double startTime = 0;
    double endTime = 0;
    // Turns false only when a further token joins the word after a skipped one, so a blank behind
    // the last token does no harm.
    bool contiguous = true;
    bool sawSkippedToken = false;  // a skipped token since the last token of this word
    bool open = false;
};

// Closes the open word and resets the record, so a call with no word open does nothing. Text that
// is empty after trimming, such as that of a lone word mark, is dropped without an entry.
void finishWord(WordInProgress& word, std::vector<VocabularyRescorer::WordTiming>& words) {
    if (!word.open) return;
    auto text = std::string(RecognizerText::trimmedBlanks(word.text));
    if (!text.empty()) {
        std::optional<VocabularyRescorer::IndexRange> range;
        // The upper bound is exclusive: tokens 3 to 5 give 3..<6. A word with a skipped token
        // inside gets no range, because the range would cover a token that is not part of the
        // word.
        if (word.contiguous) range = VocabularyRescorer::IndexRange{word.firstToken, word.lastToken + 1};
        words.push_back({std::move(text), word.startTime, word.endTime, range});
    }
    word = WordInProgress{};
}

// The values are given by position and must follow the field order of WordInProgress; the last
// three mean contiguous, no skipped token seen, and open.
void startWord(WordInProgress& word, std::string text, int index, const TokenTiming& token) {
    word = WordInProgress{std::move(text), index, index, token.startTime, token.endTime, true, false, true};
}

}  // namespace

// ---- Config ------------------------------------------------------------------

VocabularyRescorer::Config VocabularyRescorer::Config::fromEnvironment() {
    namespace constants = ContextBiasingConstants;
    // Filled by position, so the order must match the fields of Config. Swapping two neighbours of
    // the same type, such as the two similarity floors, would still compile.
    return Config{constants::defaultUseAdaptiveThresholds,
                  constants::defaultReferenceTokenCount,
                  constants::defaultShortTermCbwTaperPivot(),
                  constants::defaultShortTermCbwTaperExponent(),
                  constants::defaultSpotterRescueMinSimilarity(),
                  constants::defaultSpotterRescueMultiWordMinSimilarity(),
                  constants::defaultSpotterRescueEnabled()};
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // Later changes to the environment do not reach this copy; the language makes its first
    // initialisation safe when several threads arrive together.
    static const Config config = fromEnvironment();
    return config;
}

float VocabularyRescorer::Config::adaptiveCbw(float base, int tokenCount) const {
    if (!useAdaptiveThresholds) return base;
    // A pivot below 2 turns the taper off, and the field's default of 1 does so. The taper returns
    // early, so a count below the pivot gets no growth even when it exceeds the reference count.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        // Counts below 1 are taken as 1, which keeps the fraction above zero. With pivot 4,
        // exponent 2 and 2 tokens the fraction is 0.5 and the factor 0.25, so a base of 4.5
        // becomes 1.125.
        const float fraction = static_cast<float>(std::max(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
        return base * std::pow(fraction, shortTermCbwTaperExponent);
    }
    // A hand-made configuration's count below 1 counts as 1: a reference of
    // 0 would make the weight infinite, so every compared term would win.
    const int reference = std::max(referenceTokenCount, 1);
    if (tokenCount > reference) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(reference);
        // Each doubling over the reference adds 0.3 of the base. With reference 3, 6 tokens give a
        // factor of 1.3 and 12 tokens 1.6, so a base of 4.5 becomes 5.85 and 7.2.
        return base * (1.0f + 0.3f * std::log2(ratio));
    }
    return base;
}

// ---- Raw values ------------------------------------------------------------------

std::string_view VocabularyRescorer::rawValue(CandidateOrigin origin) noexcept {
    return originNames[static_cast<std::size_t>(origin)];
}

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOrigin(std::string_view raw) noexcept {
    for (std::size_t i = 0; i < originNames.size(); ++i) {
        // The match is exact, including case; any other text yields nullopt.
        if (originNames[i] == raw) return static_cast<CandidateOrigin>(i);
    }
    return std::nullopt;
}

std::string_view VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) noexcept {
    return outcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcome(
    std::string_view raw) noexcept {
    for (std::size_t i = 0; i < outcomeNames.size(); ++i) {
        if (outcomeNames[i] == raw) return static_cast<LegacyApplicationOutcome>(i);
    }
    return std::nullopt;
}

// ---- Construction ------------------------------------------------------------------

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // The default directory is asked for only when the caller gave none.
    const auto folder = ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory();
    auto tokenizer = CtcTokenizer::load(folder);
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config,
                              /*debugMode*/ false, /*useBKTree*/ false, nullptr,
                              ContextBiasingConstants::bkTreeMaxDistance);
}

VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config,
                                       bool debugMode, bool useBKTree, std::shared_ptr<const BKTree> bkTree,
                                       int bkTreeMaxDistance)
    : spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      debugMode_(debugMode),
      useBKTree_(useBKTree),
      bkTree_(std::move(bkTree)),
      bkTreeMaxDistance_(bkTreeMaxDistance),
      config_(config) {
    // Tests the member because the parameter has already been moved from. spotter() dereferences
    // the pointer without a check and relies on this one.
    if (!spotter_) throw std::invalid_argument("VocabularyRescorer needs a keyword spotter");
}

// ---- Word timings ------------------------------------------------------------------

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    // As an example, "▁he", "llo", "<blank>", "▁wor", "<blank>", "ld" gives "hello" with range
    // 0..<2 and "world" without a range, since the blank at 4 lies between its tokens 3 and 5.
    std::vector<WordTiming> words;
    WordInProgress word;
    for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
        const auto& token = tokenTimings[i];
        // Positions count skipped tokens too, so token ranges refer to the caller's list as it was
        // passed in.
        const int index = static_cast<int>(i);
        if (isSkippedToken(token.token)) {
            // Only noted here, because the gap matters only if another token continues the same
            // word.
            if (word.open) word.sawSkippedToken = true;
            continue;
        }
        if (auto rest = textAfterWordStart(token.token)) {
            finishWord(word, words);
            startWord(word, std::move(*rest), index, token);
        } else if (!word.open || word.text.empty()) {
            // A lone word mark before this token leaves an empty word: this
            // token opens it for real.
            finishWord(word, words);
            // Start time and first index come from this token, so the lone mark is not part of the
            // word's range.
            startWord(word, token.token, index, token);
        } else {
            word.text += token.token;
            word.lastToken = index;
            word.endTime = token.endTime;
            if (word.sawSkippedToken) word.contiguous = false;
        }
    }
    // No later word start closes the last word, so without this call it would be lost.
    finishWord(word, words);
    return words;
}

// ---- Entry points ------------------------------------------------------------------

VocabularyRescorer::RescoreOutput VocabularyRescorer::runPass(const std::string& transcript,
                                                              const std::vector<WordTiming>& wordTimings,
                                                              const CtcLogProbMatrix& logProbs, double frameDuration,
                                                              float cbw, double marginSeconds, float minSimilarity,
                                                              CandidateEvidenceCollector* candidateEvidence) const {
    // The flag alone chooses the pass; whether a tree is held is not looked at here.
    if (useBKTree_) {
        return rescoreWithConstrainedCTCWordCentric(transcript, wordTimings, logProbs, frameDuration, cbw,
                                                    marginSeconds, minSimilarity, candidateEvidence);
    }
    return rescoreWithConstrainedCTCTermCentric(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcLogProbMatrix& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
    return runPass(transcript, buildWordTimings(tokenTimings), logProbs, frameDuration, cbw, marginSeconds,
                   minSimilarity, nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcLogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    // Built once and used for both the collector and the pass, so a word index means the same word
    // in each.
    const auto wordTimings = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const auto& word : wordTimings) collector.baseWords.push_back(word.word);
    // The byte ranges refer to the unmodified transcript and line up with baseWords by position.
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    // The returned text is dropped; the records the pass leaves in the collector are the result.
    runPass(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector);
    return CandidateEvidenceOutput{transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

}  // namespace velora
