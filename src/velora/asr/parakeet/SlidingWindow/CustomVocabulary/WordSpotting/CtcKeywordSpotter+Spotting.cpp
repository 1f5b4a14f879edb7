/*
 * Searches log-probabilities for vocabulary terms. One entry point computes the matrix from audio
 * and another takes a finished matrix; both hand it to spotVocabulary, which scores each usable
 * term on its own and turns frames into seconds. The constrained search is separate: it looks for
 * one token sequence inside a frame window and applies no threshold.
 */
#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include <algorithm>
#include <limits>

namespace velora {

namespace {

// Every token beyond the baseline lowers the bar, so longer terms, whose
// per-token scores are noisier, are not held to the short terms' standard.
float thresholdFor(std::optional<float> minScore, std::size_t tokenCount) {
    // Without a caller's minimum the default applies as it is, with no relaxation for long terms.
    if (!minScore) return ContextBiasingConstants::defaultMinSpotterScore;
    // The count is made signed before the subtraction, so a term shorter than the baseline gives a
    // negative number that max lifts to 0, not a huge unsigned one.
    const auto extra = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(tokenCount) - ContextBiasingConstants::baselineTokenCountForThreshold);
    return *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
}

const std::vector<int>* spottingTokens(const CustomVocabularyTerm& term) {
    // The choice depends on presence, not content: ctcTokenIds that are present but empty make the
    // term unusable even when tokenIds has entries.
    const auto& chosen = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    if (!chosen || chosen->empty()) return nullptr;
    return &*chosen;
}

}  // namespace

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotVocabulary(
    const CtcLogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const int totalFrames = static_cast<int>(logProbs.size());
    for (const auto& term : customVocabulary.terms) {
        const auto characters = platform::text::graphemeClusters(term.text()).size();
        // A negative minimum is raised to 0 first; cast directly to an unsigned type it would
        // become huge and exclude every term.
        if (characters < static_cast<std::size_t>(std::max(customVocabulary.minTermLength, 0))) continue;
        const auto* tokens = spottingTokens(term);
        if (tokens == nullptr) continue;
        const float threshold = thresholdFor(minScore, tokens->size());
        // Merging happens within one term, so different terms can report the same frames. Results
        // follow the vocabulary's order, then start frame.
        for (const auto& hit : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
            detections.push_back(KeywordDetection{term, hit.score, totalFrames, hit.startFrame, hit.endFrame,
                                                  frameDuration * hit.startFrame, frameDuration * hit.endFrame});
        }
    }
    return detections;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    CtcLogProbResult computed;
    // Audio of exactly maxModelSamples still fits a single pass. Empty audio runs no model and
    // ends in the empty result below.
    if (audioSamples.size() > static_cast<std::size_t>(maxModelSamples)) {
        computed = computeLogProbsChunked(audioSamples);
    } else if (!audioSamples.empty()) {
        computed = computeWithStagedModels(audioSamples.data(), audioSamples.size());
    }
    if (computed.logProbs.empty()) return {};
    auto detections = spotVocabulary(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    // The frame count has to be read before the matrix is moved into the result.
    const int totalFrames = static_cast<int>(computed.logProbs.size());
    return {std::move(detections), std::move(computed.logProbs), computed.frameDuration, totalFrames};
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const CtcLogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    return {spotVocabulary(logProbs, frameDuration, customVocabulary, minScore), logProbs, frameDuration,
            static_cast<int>(logProbs.size())};
}

CtcDPAlgorithm::SpotHit CtcKeywordSpotter::ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs,
                                                                  const std::vector<int>& keywordTokens,
                                                                  int searchStartFrame, int searchEndFrame) const {
    const std::size_t K = keywordTokens.size();
    // The window is clamped to the matrix, so callers may pass a range that sticks out at either
    // side. An empty window, or one with fewer frames than tokens, gives minus infinity and an
    // empty range.
    const int start = std::max(searchStartFrame, 0);
    const int end = std::min(static_cast<int>(logProbs.size()), searchEndFrame);
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    if (K == 0 || end <= start) return {minusInfinity, start, start};
    const CtcLogProbMatrix window(logProbs.begin() + start, logProbs.begin() + end);
    if (window.size() < K) return {minusInfinity, start, start};
    const auto tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId_);
    float best = CtcDPAlgorithm::negativeInfinityScore;
    std::size_t bestRow = 0;
    for (std::size_t t = K; t <= window.size(); ++t) {
        // The strict comparison keeps the earliest end row among equals. If no row is reachable,
        // bestRow stays 0, whose frames are both 0, and the score is a very low but finite number,
        // not minus infinity.
        if (tables.dp[t][K] > best) {
            best = tables.dp[t][K];
            bestRow = t;
        }
    }
    const int count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    const float score = count > 0 ? best / static_cast<float>(count) : best;
    // The tables count frames from the window's first row. With start 100, table frames 4 and 9
    // come back as 104 and 109.
    return {score, start + tables.backtrack[bestRow][K], start + tables.lastMatch[bestRow][K]};
}

}  // namespace velora
