// The CTC comparison of one candidate, and the gates the passes apply before it.
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/Stopwords.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorerSupport.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velora {

namespace {

using platform::text::formatFixed;
using rescorer_support::characterCount;
using rescorer_support::shortestFloat;

// Marks a score that was never computed. finiteOrNone turns it into an empty optional, so it
// cannot pass for a real score in the raw score fields.
constexpr float evaluationMinusInfinity = -std::numeric_limits<float>::infinity();

// Drops NaN and both infinities, so the optional score fields of a result hold either a finite
// number or nothing.
std::optional<float> finiteOrNone(float value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

std::string twoDecimals(double value) { return formatFixed(value, 2); }

// Range of rows in the log-probability matrix. searchWindow keeps both ends between 0 and the
// frame count, so end can be one past the last row.
struct FrameWindow {
    int start = 0;
    int end = 0;
};

// Frame numbers computed in doubles and clamped to the matrix, so a huge span
// time cannot overflow an integer.
FrameWindow searchWindow(double spanStart, double spanEnd, double frameDuration, double marginSeconds,
                         std::size_t frameCount) {
    // The margin is cut to whole frames. With 0.08 s frames and a 0.5 s margin, 6.25 becomes 6; a
    // span from 1.0 s to 1.5 s covers frames 12 to 18 and so gives the window 6 to 24.
    const double marginFrames = std::trunc(marginSeconds / frameDuration);
    const double frames = static_cast<double>(frameCount);
    // A span near the beginning would go below zero once the margin is taken off, so it starts at
    // frame 0. With a margin of zero or more, a span far past the audio ends up with both ends at
    // the frame count, which is an empty window.
    const double start = std::clamp(std::trunc(spanStart / frameDuration) - marginFrames, 0.0, frames);
    const double end = std::clamp(std::trunc(spanEnd / frameDuration) + marginFrames, 0.0, frames);
    return {static_cast<int>(start), static_cast<int>(end)};
}

// Must hold before searchWindow runs: the division needs a positive duration, and std::clamp hands
// a NaN back unchanged, which would then be cast to int.
bool isUsableTiming(const VocabularyRescorer::CTCMatchCandidate& candidate, double frameDuration,
                    double marginSeconds) {
    return std::isfinite(frameDuration) && frameDuration > 0 && std::isfinite(marginSeconds) &&
           std::isfinite(candidate.spanStartTime) && std::isfinite(candidate.spanEndTime);
}

// Returns the first non-empty piece between spaces, so leading or doubled spaces do not matter: "
// new york" gives "new". An empty phrase, or one made only of spaces, comes back as it is.
std::string firstWord(const std::string& phrase) {
    std::size_t start = 0;
    while (start < phrase.size()) {
        const auto end = phrase.find(' ', start);
        const auto piece = phrase.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) return piece;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return phrase;
}

// Builds the result for a candidate whose comparison could not be finished. shouldReplace is
// false, so submitCandidate records it as evidence but does not queue it.
VocabularyRescorer::CTCMatchResult notCompared(const VocabularyRescorer::CTCMatchCandidate& candidate,
                                               float vocabScore, std::string reason) {
    VocabularyRescorer::CTCMatchResult result;
    result.shouldReplace = false;
    result.comparisonWasPerformed = false;
    result.originalScore = evaluationMinusInfinity;
    // No boost has been worked out on these paths, so this field carries the plain term score, or
    // minus infinity when not even that was computed.
    result.boostedVocabScore = vocabScore;
    result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
    result.replacement = candidate.vocabTerm;
    result.reason = std::move(reason);
    return result;
}

}  // namespace

// Scores the term and the spoken phrase over the same frames, adds the boost to the term only, and
// lets the term win when it is strictly higher. Each early return goes through notCompared, so
// comparisonWasPerformed tells a lost comparison from one that did not take place.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbMatrix& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    const auto& phrase = candidate.originalPhrase;
    // A frame duration of 0 or NaN would turn the window into undefined
    // integer conversions: such a candidate is simply not compared.
    if (!isUsableTiming(candidate, frameDuration, marginSeconds)) {
        if (debugMode_) logger_.debug("  [WARN] Unusable frame timing - skipping CTC comparison for '" + phrase + "'");
        return notCompared(candidate, evaluationMinusInfinity, "Unusable frame timing");
    }
    const auto window =
        searchWindow(candidate.spanStartTime, candidate.spanEndTime, frameDuration, marginSeconds, logProbs.size());
    // All token lists are scored over this one window; scores taken from different stretches of
    // audio could not be compared with each other.
    const auto scoreOf = [&](const std::vector<int>& tokens) {
        return spotter_->ctcWordSpotConstrained(logProbs, tokens, window.start, window.end).score;
    };

    // Scored before the tokenizer check, so that a result without a tokenizer still reports the
    // raw score of the term.
    float vocabScore = scoreOf(candidate.vocabTokens);
    if (!ctcTokenizer_) {
        if (debugMode_) logger_.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + phrase + "'");
        return notCompared(candidate, vocabScore, "No tokenizer available");
    }

    // Points at whichever encoding of the term wins. Both vectors outlive its last use, the token
    // count below.
    const std::vector<int>* termTokens = &candidate.vocabTokens;
    const auto alternative = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
    bool noBoundary = false;
    // An encoding equal to the candidate's own tokens would only repeat the same score, so the
    // second search is left out.
    if (!alternative.empty() && alternative != candidate.vocabTokens) {
        const float alternativeScore = scoreOf(alternative);
        // On a tie the candidate's own tokens stay, and with them the token count used for the
        // boost.
        if (alternativeScore > vocabScore) {
            vocabScore = alternativeScore;
            termTokens = &alternative;
            noBoundary = true;
        }
    }

    const auto spanTokens = ctcTokenizer_->encode(phrase);
    if (spanTokens.empty()) {
        if (debugMode_) logger_.debug("  [WARN] Empty tokens for '" + phrase + "' - skipping");
        return notCompared(candidate, vocabScore, "Empty tokens for original phrase");
    }

    const float originalScore = scoreOf(spanTokens);
    // The count comes from the winning encoding, because the two encodings can differ in length
    // and the boost is added to the score of that one.
    const int termTokenCount = static_cast<int>(termTokens->size());
    const float effectiveBoost = config_.adaptiveCbw(cbw, termTokenCount);
    const float boostedVocabScore = vocabScore + effectiveBoost;
    // A term score of -3.0 with a boost of 2.5 gives -0.5: an original at -0.8 is replaced, one at
    // exactly -0.5 is kept. If both sides are minus infinity, or either is NaN, the comparison is
    // false and the original stays.
    const bool shouldReplace = originalScore < boostedVocabScore;

    if (debugMode_) {
        const bool multi = candidate.spanLength >= 2;
        logger_.debug("  " + std::string(multi ? "[MULTI] " : "") + "'" + phrase + "' vs '" + candidate.vocabTerm +
                      "' (sim=" + twoDecimals(candidate.similarity) +
                      ", span=" + std::to_string(candidate.spanLength) + ")");
        logger_.debug("    TDT span: [" + twoDecimals(candidate.spanStartTime) + "-" +
                      twoDecimals(candidate.spanEndTime) + "s]");
        logger_.debug("    CTC('" + phrase + "'): " + twoDecimals(originalScore));
        const std::string weight = config_.useAdaptiveThresholds
                                       ? "adaptive=" + twoDecimals(effectiveBoost) + " (base=" + shortestFloat(cbw) +
                                             ", tokens=" + std::to_string(termTokenCount) + ")"
                                       : twoDecimals(cbw);
        logger_.debug("    CTC('" + candidate.vocabTerm + "' [" + (noBoundary ? "no-boundary" : "boundary") +
                      "]): " + twoDecimals(vocabScore) + " + cbw=" + weight + "=" + twoDecimals(boostedVocabScore));
        logger_.debug(shouldReplace ? "    -> REPLACE (vocab > original)" : "    -> KEEP (vocab <= original)");
    }

    CTCMatchResult result;
    result.shouldReplace = shouldReplace;
    result.comparisonWasPerformed = true;
    result.originalScore = originalScore;
    result.boostedVocabScore = boostedVocabScore;
    // The three optional fields drop values that are not finite, while originalScore and
    // boostedVocabScore above keep them as computed.
    result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
    result.rawOriginalCTCScore = finiteOrNone(originalScore);
    result.effectiveBoost = finiteOrNone(effectiveBoost);
    // Only the first word of the phrase serves as the model for capitalization, also when the span
    // has several words.
    result.replacement = preserveCapitalization(firstWord(phrase), candidate.vocabTerm);
    // nonNumericComparisonReason recognises a numeric reason by " > " or " <= " with their spaces,
    // so the two must change together.
    result.reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") + ": '" +
                    candidate.vocabTerm + "'=" + twoDecimals(boostedVocabScore) + (shouldReplace ? " > " : " <= ") +
                    "'" + phrase + "'=" + twoDecimals(originalScore);
    return result;
}

// A single word is either skipped or left alone; a longer span is not skipped but may face a
// higher threshold. The passes hand in their current threshold as currentSimilarity and get it
// back, possibly raised, in the decision.
VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            int spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm,
                                                                            float currentSimilarity) const {
    if (spanLength < 2) {
        if (Stopwords::stopwords().count(normalizedWord) > 0) {
            if (debugMode_) {
                logger_.debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" +
                              vocabTerm + "'");
            }
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    const auto& set = Stopwords::multiWordStopwords();
    // One stopword anywhere in the span is enough. The lookup is exact, so the words must already
    // be normalized.
    const bool holdsStopword =
        std::any_of(spanWords.begin(), spanWords.end(), [&](const std::string& word) { return set.count(word) > 0; });
    if (!holdsStopword) return {false, currentSimilarity};
    // Taking the maximum means a caller whose threshold is already stricter keeps it.
    const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
    if (debugMode_) {
        std::string joined;
        for (const auto& word : spanWords) joined += (joined.empty() ? "" : " ") + word;
        logger_.debug("    [STOPWORD] span '" + joined + "' contains stopword, raising threshold to " +
                      twoDecimals(raised));
    }
    return {false, raised};
}

// Returns the threshold the word has to reach, not a verdict. currentSimilarity only decides
// whether the debug line is worth writing.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const auto wordLength = characterCount(normalizedWord);
    // Compares lengths in characters: a word of 2 against a term of 8 gives 0.25. A term without
    // characters gives infinity or NaN, neither of which passes the test below.
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(characterCount(vocabTerm));
    // Both tests must hold, so a long word is not penalised merely because the term is much longer
    // still.
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
        const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
        if (debugMode_ && currentSimilarity >= minSimilarity) {
            logger_.debug("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + twoDecimals(ratio) +
                          "), raising threshold to " + twoDecimals(raised));
        }
        return raised;
    }
    return minSimilarity;
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason,
                                                           bool comparisonWasPerformed, bool comparisonPassed) {
    // Reasons without a comparison sign, such as "No tokenizer available", hold no scores and pass
    // through unchanged.
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) {
        return legacyReason;
    }
    // From here on the text with numbers is replaced by a sentence without them, chosen by whether
    // the comparison took place and how it ended.
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() { return Stopwords::stopwords(); }

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    return Stopwords::multiWordStopwords();
}

}  // namespace velora
