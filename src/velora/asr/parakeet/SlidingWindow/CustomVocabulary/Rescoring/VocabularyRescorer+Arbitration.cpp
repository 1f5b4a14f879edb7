// Spotter rescue, evidence records, arbitration between overlapping winners,
// and the rewrite of the word list into the output text.
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/Stopwords.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorerSupport.h"

#include "platform/text/NumberFormat.h"
#include "platform/text/Unicode.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velora {

namespace {

using platform::text::formatFixed;
using rescorer_support::characterCount;
using rescorer_support::joinedWords;
using rescorer_support::termTokens;

constexpr float spotterRescueMinScore = -10.0f;
// In seconds, measured between the middle of the detection and the middle of the word.
constexpr double spotterFallbackRadius = 0.5;
constexpr int maxRescueSpan = 4;

// Turns NaN and infinity into an absent value, so evidence records hold only finite numbers.
std::optional<float> finiteOrNone(const std::optional<float>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

std::optional<double> finiteOrNone(double value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

// True for 3, 4, 5 and false for 3, 5. An empty list is false as well, which lets the caller use
// front() and back() after a true result.
bool isAscendingRun(const std::vector<int>& indices) {
    for (std::size_t i = 1; i < indices.size(); ++i) {
        if (indices[i] != indices[i - 1] + 1) return false;
    }
    return !indices.empty();
}

// Rounds to the nearest step of 0.05, so 0.79 and 0.81 both land in bucket 16 while 0.84 lands in
// 17. Comparing whole buckets keeps the sort order consistent; a test for "within 0.05 of each
// other" would not be transitive and could not be used for sorting.
int similarityBucket(float similarity) { return static_cast<int>(std::round(similarity / 0.05f)); }

}  // namespace

// ---- Spotter rescue --------------------------------------------------------------

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs, double frameDuration, float cbw,
    double marginSeconds, const std::unordered_set<std::string>& vocabularyNormalizedSet,
    std::vector<PendingReplacement>& pendingReplacements, CandidateEvidenceCollector* candidateEvidence) const {
    // Starts from where the spotter heard a term in the audio and looks for the words spoken
    // there, so a term can be proposed for words that the text-based search did not pair with it.
    auto detections =
        spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, spotterRescueMinScore).detections;
    if (detections.empty()) return;
    // Best score first, so when two detections lead to the same term over the same words, the
    // duplicate check below keeps the stronger one.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    const PassInputs inputs{logProbs, frameDuration, cbw, marginSeconds, 0.0f};
    std::unordered_set<std::string> seenKeys;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        // A negative minimum is raised to 0 before the cast; as an unsigned number it would become
        // huge and shut out every term.
        if (characterCount(term.text()) < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) continue;
        // Gives a gapless run of words. A detection that matches no word, or more than
        // maxRescueSpan words, is passed over.
        const auto indices = wordIndices(wordTimings, detection.startTime, detection.endTime, spotterFallbackRadius);
        if (indices.empty() || indices.size() > static_cast<std::size_t>(maxRescueSpan)) continue;
        // Since the run has no gaps, its first index and length identify it: "parakeet:5:2" stands
        // for that term over words 5 and 6.
        const auto key = term.textLowercased() + ":" + std::to_string(indices.front()) + ":" +
                         std::to_string(indices.size());
        if (!seenKeys.insert(key).second) continue;
        rescueDetection(detection, indices, wordTimings, vocabularyNormalizedSet, inputs, pendingReplacements,
                        candidateEvidence);
    }
}

// Puts the detection through text checks first and the CTC comparison last, so audio scoring is
// spent only on plausible spans. A winner is appended to pendingReplacements; no word is changed
// until finalizeReplacements has settled overlaps.
void VocabularyRescorer::rescueDetection(const CtcKeywordSpotter::KeywordDetection& detection,
                                         const std::vector<int>& indices, const std::vector<WordTiming>& wordTimings,
                                         const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                         const PassInputs& inputs, std::vector<PendingReplacement>& pendingReplacements,
                                         CandidateEvidenceCollector* candidateEvidence) const {
    const auto& term = detection.term;
    const int span = static_cast<int>(indices.size());
    auto phrase = joinedWords(wordTimings, indices.front(), span);
    const auto normalizedSpan = normalizeForSimilarity(phrase);
    const auto forms = buildNormalizedForms(term);
    std::unordered_set<std::string> formSet;
    for (const auto& form : forms) formSet.insert(form.normalized);

    // A span that already spells another vocabulary entry is left alone, so one term cannot
    // overwrite another that was recognised correctly.
    if (vocabularyNormalizedSet.count(normalizedSpan) > 0 && formSet.count(normalizedSpan) == 0) return;
    // A span that already matches the term or one of its normalised forms ends here too, so only
    // inexact spellings go on to rescue.
    if (normalizedSpan == normalizeForSimilarity(term.text()) || formSet.count(normalizedSpan) > 0) return;
    const auto* tokens = termTokens(term);
    if (tokens == nullptr || tokens->empty()) return;

    // The words are normalised one by one because the stopword set holds normalised words. The
    // larger set is used whatever the span's length, and a span is refused only when all its words
    // are in it: "go back" is refused, "the parrot" goes on.
    std::vector<std::string> spanWords;
    for (int index : indices) spanWords.push_back(normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word));
    const auto& stopwordSet = Stopwords::stopwords();
    const auto isStopword = [&](const std::string& word) { return stopwordSet.count(word) > 0; };
    if (std::all_of(spanWords.begin(), spanWords.end(), isStopword)) return;

    // Keeps the best form and the alias it came from. The strict comparison lets the earlier form
    // win a tie, and if no form scores above 0 the alias stays unset.
    float similarity = 0;
    std::optional<std::string> alias;
    for (const auto& form : forms) {
        const float value = stringSimilarity(normalizedSpan, form.normalized);
        if (value > similarity) {
            similarity = value;
            alias = form.matchedAlias;
        }
    }
    // The floor depends on the number of words, and a term's own minimum can raise it but not
    // lower it. With configured floors of 0.3 and 0.5, a term minimum of 0.4 gives 0.4 for one
    // word and 0.5 for two.
    const float configured =
        span == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
    const float floor = std::max(configured, term.minSimilarity().value_or(0.0f));
    if (similarity < floor) {
        if (debugMode_) {
            logger_.debug("  [SPOTTER-RESCUE] Skipping '" + term.text() + "' over '" + phrase + "': similarity " +
                          formatFixed(similarity, 2) + " < floor " + formatFixed(floor, 2) +
                          " (span=" + std::to_string(span) + ")");
        }
        return;
    }

    auto candidate = makeCandidate(CandidateOrigin::spotterRescue, term, *tokens, indices.front(), span, phrase,
                                   similarity, std::move(alias), wordTimings);
    auto result = evaluateCTCMatch(candidate, inputs.logProbs, inputs.frameDuration, inputs.cbw, inputs.marginSeconds);
    // Recorded before the verdict is looked at, so candidates that lose the CTC comparison leave
    // evidence too. Those stopped by the checks above leave none.
    const auto id = recordCandidateEvidence(candidate, result, candidateEvidence);
    if (!result.shouldReplace) return;
    if (debugMode_) {
        logger_.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text() +
                      "' spotter=" + formatFixed(detection.score, 2) + " sim=" + formatFixed(similarity, 2));
    }
    // The id goes along so that finalizeReplacements can later mark the matching evidence record
    // as applied or superseded.
    pendingReplacements.push_back(PendingReplacement{id, std::move(candidate), std::move(result), similarity});
}

std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                 double end, double fallbackRadius) const {
    // Written as a negation so that a NaN time is refused along with an empty or reversed
    // interval.
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<int> overlapping;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        // Both bounds are inclusive: a word ending at exactly 1.0 s overlaps a detection that
        // starts at 1.0 s. Stopping at the first word that starts after the end relies on the
        // words being ordered by start time.
        if (wordTimings[i].endTime < start) continue;
        if (wordTimings[i].startTime > end) break;
        overlapping.push_back(static_cast<int>(i));
    }
    if (!overlapping.empty()) {
        // A word inside the sequence can be skipped when its end time lies before the detection,
        // which leaves a gap. Just the first unbroken run is kept, so 2, 3, 5 becomes 2, 3.
        std::vector<int> run{overlapping.front()};
        for (std::size_t i = 1; i < overlapping.size() && overlapping[i] == run.back() + 1; ++i) {
            run.push_back(overlapping[i]);
        }
        return run;
    }
    // With no overlap, the closest word stands in if it is near enough. For a detection from 4.0
    // to 4.4 s the middle is 4.2, so a word centred on 4.6 is 0.4 s away and accepted, while one
    // centred on 4.8 is 0.6 s away and refused.
    const auto nearest = nearestWord(wordTimings, (start + end) / 2);
    if (!nearest) return {};
    const auto& word = wordTimings[static_cast<std::size_t>(nearest->index)].word;
    if (nearest->delta <= fallbackRadius) {
        if (debugMode_) {
            logger_.debug("  [SPOTTER-RESCUE] detection " + formatFixed(start, 2) + "\u2013" + formatFixed(end, 2) +
                          "s overlaps no word; using nearest '" + word + "' (" + formatFixed(nearest->delta, 2) +
                          "s away)");
        }
        return {nearest->index};
    }
    if (debugMode_) {
        logger_.debug("  [SPOTTER-RESCUE] detection " + formatFixed(start, 2) + "\u2013" + formatFixed(end, 2) +
                      "s overlaps no word; nearest '" + word + "' is " + formatFixed(nearest->delta, 2) +
                      "s away (> " + formatFixed(fallbackRadius, 2) + "s), skipped");
    }
    return {};
}

std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(
    const std::vector<WordTiming>& wordTimings, double center) {
    // Scans every word and needs no time order. On equal distance the earlier word stays, and the
    // result is empty only for an empty list.
    std::optional<NearestWord> nearest;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const double middle = (wordTimings[i].startTime + wordTimings[i].endTime) / 2;
        const double delta = std::abs(middle - center);
        if (!nearest || delta < nearest->delta) nearest = NearestWord{static_cast<int>(i), delta};
    }
    return nearest;
}

std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(
    const std::vector<int>& indices, const std::vector<WordTiming>& wordTimings) {
    // Joins the words' token ranges only while the words are consecutive and each range begins
    // where the last one ended. [4, 6) and [6, 9) give [4, 9); [4, 6) and [7, 9) give nothing,
    // because the joined range would take in a token that belongs to neither word.
    if (indices.empty()) return std::nullopt;
    const auto wordRange = [&](int index) -> std::optional<IndexRange> {
        if (index < 0 || static_cast<std::size_t>(index) >= wordTimings.size()) return std::nullopt;
        return wordTimings[static_cast<std::size_t>(index)].tokenRange;
    };
    auto range = wordRange(indices.front());
    if (!range) return std::nullopt;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        if (indices[i] != indices[i - 1] + 1) return std::nullopt;
        const auto next = wordRange(indices[i]);
        if (!next || next->lowerBound != range->upperBound) return std::nullopt;
        range->upperBound = next->upperBound;
    }
    return range;
}

// ---- Evidence --------------------------------------------------------------------

std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence) {
    // Without a collector nothing is recorded, and the pending replacement carries no id.
    if (candidateEvidence == nullptr) return std::nullopt;
    auto& collector = *candidateEvidence;
    // The id is the record's position in the list, so records must only be appended while ids are
    // in use.
    const int id = static_cast<int>(collector.candidates.size());

    IndexRange wordRange;
    // The upper bound is exclusive: words 3, 4, 5 become [3, 6). Indices with a gap leave the
    // range at its default.
    if (isAscendingRun(candidate.spanIndices)) {
        wordRange = {candidate.spanIndices.front(), candidate.spanIndices.back() + 1};
    }

    std::optional<IndexRange> utf8Range;
    // The byte range is given only when each word of the span has a known place in the base text
    // and the text between the outer bounds normalises to the same phrase. Otherwise it stays
    // unset, so a reader of the evidence is not pointed at different text.
    if (!wordRange.isEmpty() && wordRange.lowerBound >= 0 &&
        static_cast<std::size_t>(wordRange.upperBound) <= collector.baseWordUTF8Ranges.size()) {
        const auto& ranges = collector.baseWordUTF8Ranges;
        const bool allAligned = std::all_of(ranges.begin() + wordRange.lowerBound, ranges.begin() + wordRange.upperBound,
                                            [](const auto& range) { return range.has_value(); });
        if (allAligned) {
            const IndexRange joined{ranges[static_cast<std::size_t>(wordRange.lowerBound)]->lowerBound,
                                    ranges[static_cast<std::size_t>(wordRange.upperBound - 1)]->upperBound};
            const auto text = substring(collector.baseText, joined);
            if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) {
                utf8Range = joined;
            }
        }
    }

    CandidateEvidence evidence;
    evidence.candidateID = id;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = finiteOrNone(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = finiteOrNone(result.rawOriginalCTCScore);
    evidence.effectiveBoost = finiteOrNone(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = utf8Range;
    evidence.startTime = finiteOrNone(candidate.spanStartTime);
    evidence.endTime = finiteOrNone(candidate.spanEndTime);
    evidence.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    // A provisional verdict: applied here means that the CTC comparison was won. An overlap can
    // still turn it into supersededByOverlap in reconcileLegacyOutcomes.
    evidence.legacyOutcome = !result.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                             : result.shouldReplace         ? LegacyApplicationOutcome::applied
                                                            : LegacyApplicationOutcome::rejectedByComparison;
    // The original reason is kept only when all three numbers are present; one missing or
    // non-finite value is enough to have it replaced.
    const bool scoreMissing =
        !evidence.rawVocabularyCTCScore || !evidence.rawOriginalCTCScore || !evidence.effectiveBoost;
    evidence.reason = scoreMissing ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed,
                                                                evidence.comparisonPassed)
                                   : result.reason;
    collector.candidates.push_back(std::move(evidence));
    return id;
}

// ---- Arbitration and finalisation ------------------------------------------------

VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<int>& occupiedIndices) {
    // Sorts positions instead of the replacements themselves. A higher similarity bucket comes
    // first, then the shorter span, then the higher raw similarity, and full ties keep their order
    // in pending. One word at 0.79 therefore beats two words at 0.81, since both are in bucket 16,
    // but two words at 0.84 beat one at 0.81.
    std::vector<std::size_t> order(pending.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = pending[a];
        const auto& y = pending[b];
        const int bucketX = similarityBucket(x.similarity);
        const int bucketY = similarityBucket(y.similarity);
        if (bucketX != bucketY) return bucketX > bucketY;
        if (x.candidate.spanLength != y.candidate.spanLength) return x.candidate.spanLength < y.candidate.spanLength;
        return x.similarity > y.similarity;
    });

    ReplacementArbitration arbitration;
    // Starts from the words already replaced, on a copy, so the caller's set changes only when a
    // replacement is really written.
    auto occupied = occupiedIndices;
    for (std::size_t index : order) {
        const auto& replacement = pending[index];
        const auto& span = replacement.candidate.spanIndices;
        const bool overlaps = std::any_of(span.begin(), span.end(), [&](int i) { return occupied.count(i) > 0; });
        // A loser reserves no words. With spans {2, 3}, {3, 4} and {4} in that order, the second
        // is refused and the third is still accepted.
        if (overlaps) continue;
        occupied.insert(span.begin(), span.end());
        arbitration.accepted.push_back(replacement);
    }
    return arbitration;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<int>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* candidateEvidence) const {
    // Settles overlaps first, so the writes below cannot touch the same word twice.
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int> appliedIDs;
    for (const auto& accepted : arbitration.accepted) {
        const auto& span = accepted.candidate.spanIndices;
        // A span outside the word list (possible only for hand-made input)
        // is not applied rather than written out of bounds.
        const bool inside = std::all_of(span.begin(), span.end(), [&](int i) {
            return i >= 0 && static_cast<std::size_t>(i) < modifiedWords.size();
        });
        if (span.empty() || !inside) continue;
        // The whole replacement goes into the first word and the rest are emptied, not erased,
        // because the indices of later spans must keep pointing at the same words.
        modifiedWords[static_cast<std::size_t>(span.front())].word = accepted.result.replacement;
        for (std::size_t i = 1; i < span.size(); ++i) modifiedWords[static_cast<std::size_t>(span[i])].word.clear();
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back(RescoringResult{accepted.candidate.originalPhrase, accepted.result.originalScore,
                                               accepted.result.replacement, accepted.result.boostedVocabScore, true,
                                               accepted.result.reason});
        // Noted only after the write, so a span skipped above does not count as applied.
        if (accepted.candidateID) appliedIDs.insert(*accepted.candidateID);
    }
    // Has to follow the loop, when the set of applied ids is complete.
    if (candidateEvidence != nullptr) reconcileLegacyOutcomes(candidateEvidence->candidates, appliedIDs);

    // Joins with single spaces and skips empty words, so the emptied tails of longer spans leave
    // no double spaces.
    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    if (debugMode_) {
        logger_.debug("Final: " + text);
        logger_.debug("Replacements: " + std::to_string(replacements.size()));
        logger_.debug(std::string(43, '='));
    }
    // The list belongs to the caller and may hold entries from before this call, and these count
    // as modifications too. It is copied into the output, while the detected terms are left empty
    // here.
    const bool modified = !replacements.empty();
    return RescoreOutput{std::move(text), replacements, modified, {}};
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int>& appliedCandidateIDs) {
    // Only candidates that won their comparison are settled again: those whose id was written
    // become applied and the others superseded. Rejected or unscored candidates keep the outcome
    // they were recorded with.
    for (auto& candidate : candidates) {
        if (!candidate.comparisonPassed) continue;
        candidate.legacyOutcome = appliedCandidateIDs.count(candidate.candidateID) > 0
                                      ? LegacyApplicationOutcome::applied
                                      : LegacyApplicationOutcome::supersededByOverlap;
    }
}

}  // namespace velora
