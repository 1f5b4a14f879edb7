// The two constrained-CTC passes: gathering candidate spans (by term or by
// word), comparing each, and handing the winners to the finalisation.
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/Stopwords.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorerSupport.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace velora {

namespace {

using platform::text::formatFixed;
using platform::text::formatShortest;
using rescorer_support::characterCount;
using rescorer_support::shortestFloat;
using rescorer_support::joinedWords;
using rescorer_support::termMinSimilarity;
using rescorer_support::termTokens;

// Lowest threshold for spans of two or more words. A term minimum of 0.5 is lifted to 0.55, one of
// 0.7 stays; a stopword in the span can raise it further.
constexpr float multiWordFloor = 0.55f;
// A following word this close to a one-word form is a match in its own right, so it is not joined
// to the word before it.
constexpr float joinBlockSimilarity = 0.9f;

struct BestForm {
    float similarity = 0;
    std::optional<std::string> alias;
};

// The first form with the highest similarity; 0 and no alias when none is above 0.
template <class Filter>
BestForm bestForm(const std::string& text, const std::vector<VocabularyRescorer::NormalizedForm>& forms,
                  Filter keep) {
    BestForm best;
    for (const auto& form : forms) {
        // The filter keeps one-word and multi-word forms apart, so a span is scored only against
        // forms of the kind its caller is looking for.
        if (!keep(form)) continue;
        const float similarity = VocabularyRescorer::stringSimilarity(text, form.normalized);
        if (similarity > best.similarity) best = {similarity, form.matchedAlias};
    }
    return best;
}

bool isSingleWordForm(const VocabularyRescorer::NormalizedForm& form) { return form.wordCount == 1; }
bool isMultiWordForm(const VocabularyRescorer::NormalizedForm& form) { return form.wordCount > 1; }

// Gathers the spellings that belong to one term, so that matchesAnotherTerm can tell them from
// those of the rest of the vocabulary.
std::unordered_set<std::string> formSetOf(const std::vector<VocabularyRescorer::NormalizedForm>& forms) {
    std::unordered_set<std::string> set;
    for (const auto& form : forms) set.insert(form.normalized);
    return set;
}

// True when the span is exactly a known vocabulary spelling but not one of this term's. If the
// whole set holds "anna" and the term's own forms only "hanna", a spoken "anna" is left alone,
// however similar the two are.
bool matchesAnotherTerm(const std::string& normalizedSpan, const std::unordered_set<std::string>& vocabularySet,
                        const std::unordered_set<std::string>& formSet) {
    return vocabularySet.count(normalizedSpan) > 0 && formSet.count(normalizedSpan) == 0;
}

}  // namespace

// ---- Shared frame of both passes ----------------------------------------------

struct VocabularyRescorer::PassState {
    // One entry for each input word, in the same order, so span indices are valid here as well as
    // in wordTimings.
    std::vector<ModifiedWord> modifiedWords;
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    // Winning candidates wait here. They may overlap, since gathering changes no words before
    // finalizeReplacements runs.
    std::vector<PendingReplacement> pendingReplacements;
    std::unordered_set<std::string> vocabularyNormalizedSet;
};

// When this is false both passes hand the transcript back unchanged with no replacements. It also
// keeps a zero or NaN frame duration away from the frame arithmetic.
bool VocabularyRescorer::canRescore(const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
                                    double frameDuration) {
    return !wordTimings.empty() && !logProbs.empty() && std::isfinite(frameDuration) && frameDuration > 0;
}

VocabularyRescorer::PassState VocabularyRescorer::beginPass(const std::vector<WordTiming>& wordTimings) const {
    PassState state;
    state.modifiedWords.reserve(wordTimings.size());
    for (const auto& word : wordTimings) state.modifiedWords.push_back({word.word, word.startTime, word.endTime});
    // Built once for the whole pass, because it is looked up for nearly every span that is tried.
    state.vocabularyNormalizedSet = buildVocabularyNormalizedSet();
    return state;
}

// The one route from a gathered span to the pending list, shared by both passes: compare, record,
// then queue if the term won.
void VocabularyRescorer::submitCandidate(const CTCMatchCandidate& candidate, const PassInputs& inputs,
                                         std::vector<PendingReplacement>& pending,
                                         CandidateEvidenceCollector* candidateEvidence) const {
    auto result = evaluateCTCMatch(candidate, inputs.logProbs, inputs.frameDuration, inputs.cbw, inputs.marginSeconds);
    // Evidence is recorded for losing candidates too, and has to be taken before the result is
    // moved into the pending entry. The id links that entry to its evidence.
    const auto id = recordCandidateEvidence(candidate, result, candidateEvidence);
    if (result.shouldReplace) {
        const float similarity = candidate.similarity;
        pending.push_back(PendingReplacement{id, candidate, std::move(result), similarity});
    }
}

// Expects length to be at least 1 and the whole span to lie inside wordTimings, since the indexing
// below is unchecked. The callers make sure of this.
VocabularyRescorer::CTCMatchCandidate VocabularyRescorer::makeCandidate(CandidateOrigin origin,
                                                                        const CustomVocabularyTerm& term,
                                                                        const std::vector<int>& tokens, int first,
                                                                        int length, std::string phrase,
                                                                        float similarity,
                                                                        std::optional<std::string> alias,
                                                                        const std::vector<WordTiming>& wordTimings) {
    CTCMatchCandidate candidate;
    candidate.origin = origin;
    candidate.originalPhrase = std::move(phrase);
    candidate.vocabTerm = term.text();
    candidate.matchedAlias = std::move(alias);
    candidate.vocabTokens = tokens;
    candidate.similarity = similarity;
    candidate.spanLength = length;
    // Word positions are consecutive: first 4 with length 3 gives 4, 5 and 6.
    for (int i = 0; i < length; ++i) candidate.spanIndices.push_back(first + i);
    candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
    // Time runs from the start of the first word to the end of the last, so pauses between the
    // words are part of the span.
    candidate.spanStartTime = wordTimings[static_cast<std::size_t>(first)].startTime;
    candidate.spanEndTime = wordTimings[static_cast<std::size_t>(first + length - 1)].endTime;
    return candidate;
}

void VocabularyRescorer::writePassHeader(std::string_view title, const std::vector<WordTiming>& wordTimings,
                                         const PassInputs& inputs, bool wordCentric) const {
    logger_.debug("=== VocabularyRescorer (Constrained CTC - " + std::string(title) + ") ===");
    std::string counts = "Words: " + std::to_string(wordTimings.size()) +
                         ", Frames: " + std::to_string(inputs.logProbs.size());
    if (wordCentric) counts += ", Vocab: " + std::to_string(vocabulary_.terms.size());
    logger_.debug(counts);
    logger_.debug("Frame duration: " + formatFixed(inputs.frameDuration, 4) + "s");
    logger_.debug("CBW: " + shortestFloat(inputs.cbw) + ", Margin: " + formatShortest(inputs.marginSeconds) +
                  "s, MinSimilarity: " + shortestFloat(inputs.minSimilarity));
    if (wordCentric) {
        logger_.debug(std::string("Mode: ") + (useBKTree_ ? "BK-tree O(W \u00d7 log V)" : "Linear scan O(W \u00d7 V)"));
    }
}

// ---- Term-centric pass -----------------------------------------------------------

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
    if (!canRescore(wordTimings, logProbs, frameDuration)) return RescoreOutput{transcript, {}, false, {}};
    const PassInputs inputs{logProbs, frameDuration, cbw, marginSeconds, minSimilarity};
    if (debugMode_) writePassHeader("Term-Centric", wordTimings, inputs, false);

    auto state = beginPass(wordTimings);
    std::vector<std::string> normalizedWords;
    normalizedWords.reserve(wordTimings.size());
    // Normalized once here and reused for every term. The indices match those of wordTimings.
    for (const auto& word : wordTimings) normalizedWords.push_back(normalizeForSimilarity(word.word));

    // Each term scans all words on its own, so several terms may queue candidates for the same
    // word.
    for (const auto& term : vocabulary_.terms) {
        gatherTermCandidates(term, wordTimings, normalizedWords, inputs, state, candidateEvidence);
    }
    // Runs after the ordinary gathering and adds to the same pending list. Ten terms still
    // qualify, eleven do not.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         state.vocabularyNormalizedSet, state.pendingReplacements, candidateEvidence);
    }
    return finalizeReplacements(state.pendingReplacements, state.modifiedWords, state.replacedIndices,
                                state.replacements, candidateEvidence);
}

// Drops terms that are too short or have no tokens or forms, prepares what both gatherers need,
// then tries spans for the multi-word forms before the one-word forms.
void VocabularyRescorer::gatherTermCandidates(const CustomVocabularyTerm& term,
                                              const std::vector<WordTiming>& wordTimings,
                                              const std::vector<std::string>& normalizedWords,
                                              const PassInputs& inputs, PassState& state,
                                              CandidateEvidenceCollector* candidateEvidence) const {
    const auto length = characterCount(term.text());
    // A negative minimum is treated as zero; cast directly to an unsigned size it would become
    // huge and reject every term.
    if (length < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) {
        if (debugMode_) {
            logger_.debug("  Skipping '" + term.text() + "': too short (" + std::to_string(length) + " < " +
                          std::to_string(vocabulary_.minTermLength) + " chars)");
        }
        return;
    }
    const auto* tokens = termTokens(term);
    // Without tokens there is nothing for the CTC comparison to score.
    if (tokens == nullptr || tokens->empty()) return;
    const auto forms = buildNormalizedForms(term);
    if (forms.empty()) return;

    // Computed once per term because the span loops read these values at every position. The last
    // one is the term's own minimum similarity, derived from that of the pass.
    TermContext context{term, *tokens, forms, formSetOf(forms), normalizeForSimilarity(term.text()),
                        termMinSimilarity(term, inputs.minSimilarity)};
    const bool hasMultiWordForms = std::any_of(forms.begin(), forms.end(), isMultiWordForm);
    if (hasMultiWordForms && !gatherMultiWordCandidates(context, wordTimings, inputs, state, candidateEvidence)) {
        return;
    }
    if (std::any_of(forms.begin(), forms.end(), isSingleWordForm)) {
        gatherSingleWordCandidates(context, wordTimings, normalizedWords, inputs, state, candidateEvidence);
    }
}

// Slides spans of several words over the transcript and submits those close enough to a multi-word
// form. The return value only says whether a span length was possible: it is true even if no
// candidate was found, while false makes the caller stop with this term.
bool VocabularyRescorer::gatherMultiWordCandidates(const TermContext& context,
                                                   const std::vector<WordTiming>& wordTimings,
                                                   const PassInputs& inputs, PassState& state,
                                                   CandidateEvidenceCollector* candidateEvidence) const {
    // The caller has checked that a multi-word form exists, so this starting value is always
    // overwritten.
    int minWordCount = std::numeric_limits<int>::max();
    int maxWordCount = 0;
    for (const auto& form : context.forms) {
        if (!isMultiWordForm(form)) continue;
        minWordCount = std::min(minWordCount, form.wordCount);
        maxWordCount = std::max(maxWordCount, form.wordCount);
    }
    const int lower = std::max(2, minWordCount);
    // One word more than the longest form is allowed, because a word may have been heard as two.
    // Forms of 2 and 3 words give spans of 2 to 4; a single form of 4 words gives spans of exactly
    // 4.
    const int upper = std::min(4, maxWordCount + 1);
    // Forms of five or more words can never be matched by a span of at most four.
    if (lower > upper) return false;

    const int wordCount = static_cast<int>(wordTimings.size());
    const float threshold = std::max(context.minSimilarity, multiWordFloor);
    // Capped by the transcript length as well, so a transcript shorter than the shortest span runs
    // no loop at all.
    for (int spanLength = lower; spanLength <= std::min(upper, wordCount); ++spanLength) {
        for (int start = 0; start + spanLength <= wordCount; ++start) {
            auto phrase = joinedWords(wordTimings, start, spanLength);
            const auto normalizedSpan = normalizeForSimilarity(phrase);
            // A span already equal to the normalized term needs no replacement, and an empty one
            // has nothing to compare.
            if (normalizedSpan.empty() || normalizedSpan == context.canonical) continue;
            if (matchesAnotherTerm(normalizedSpan, state.vocabularyNormalizedSet, context.formSet)) {
                if (debugMode_) {
                    logger_.debug("  [MULTI] Skipping '" + context.term.text() + "': phrase '" + phrase +
                                  "' matches another vocab term");
                }
                continue;
            }
            auto best = bestForm(normalizedSpan, context.forms, isMultiWordForm);
            // Cheap text similarity filters first, so the costlier CTC scoring runs only for spans
            // that look alike. A value equal to the threshold passes.
            if (best.similarity < threshold) continue;
            submitCandidate(makeCandidate(CandidateOrigin::termCentricMultiWord, context.term, context.tokens, start,
                                          spanLength, std::move(phrase), best.similarity, std::move(best.alias),
                                          wordTimings),
                            inputs, state.pendingReplacements, candidateEvidence);
        }
    }
    return true;
}

// For each word, compares the one-word forms with the word alone and with the word glued to the
// next one or two, then submits the best of these. At most one candidate comes from each starting
// word.
void VocabularyRescorer::gatherSingleWordCandidates(const TermContext& context,
                                                    const std::vector<WordTiming>& wordTimings,
                                                    const std::vector<std::string>& normalizedWords,
                                                    const PassInputs& inputs, PassState& state,
                                                    CandidateEvidenceCollector* candidateEvidence) const {
    const int wordCount = static_cast<int>(wordTimings.size());
    const auto termLength = characterCount(context.term.text());
    // Tells whether a neighbouring word is by itself nearly a form of this term. Joining such a
    // word would make the previous word part of the replacement.
    const auto reachesBlock = [&](const std::string& text) {
        return std::any_of(context.forms.begin(), context.forms.end(), [&](const NormalizedForm& form) {
            return isSingleWordForm(form) && stringSimilarity(text, form.normalized) >= joinBlockSimilarity;
        });
    };

    for (int p = 0; p < wordCount; ++p) {
        const auto& normalizedWord = normalizedWords[static_cast<std::size_t>(p)];
        if (normalizedWord.empty() || normalizedWord == context.canonical) continue;
        if (matchesAnotherTerm(normalizedWord, state.vocabularyNormalizedSet, context.formSet)) {
            if (debugMode_) {
                logger_.debug("  Skipping '" + context.term.text() + "': word '" +
                              wordTimings[static_cast<std::size_t>(p)].word + "' matches another vocab term");
            }
            continue;
        }
        auto best = bestForm(normalizedWord, context.forms, isSingleWordForm);
        int span = 1;

        const std::string* next = p + 1 < wordCount ? &normalizedWords[static_cast<std::size_t>(p + 1)] : nullptr;
        // Terms of up to 3 characters do not use joins, since short fragments resemble them too
        // easily. An empty neighbour also stops the join, so the span has no gap.
        const bool canJoinNext = next != nullptr && !next->empty() && termLength > 3 && !reachesBlock(*next);
        if (canJoinNext) {
            // Glued without a space, to catch a name that was heard in pieces: "data" and "base"
            // become "database", which equals the one-word form where "data" alone does not.
            const auto joined = bestForm(normalizedWord + *next, context.forms, isSingleWordForm);
            // The longer span must be strictly better; on a tie the shorter one stays and fewer
            // words are replaced.
            if (joined.similarity > best.similarity) {
                best = joined;
                span = 2;
            }
            const std::string* next2 = p + 2 < wordCount ? &normalizedWords[static_cast<std::size_t>(p + 2)] : nullptr;
            // Three words are tried only when the second could be joined and the term has at least
            // 8 characters. The two-word join need not have been the better match for this.
            if (next2 != nullptr && !next2->empty() && termLength > 7 && !reachesBlock(*next2)) {
                const auto joined3 = bestForm(normalizedWord + *next + *next2, context.forms, isSingleWordForm);
                if (joined3.similarity > best.similarity) {
                    best = joined3;
                    span = 3;
                }
            }
        }

        float threshold = 0;
        if (span == 1) {
            // The length rule applies to a lone word only, whose own length is what gets compared
            // with the term.
            threshold = checkLengthRatioRules(normalizedWord, context.term.text(), best.similarity,
                                              context.minSimilarity);
            // For one word the decision returns the threshold unchanged, so only shouldSkip
            // matters here.
            if (checkStopwordRules(normalizedWord, 1, {normalizedWord}, context.term.text(), threshold).shouldSkip) {
                continue;
            }
        } else {
            // The range stays inside the vector: span grows to 2 or 3 only after the words at p +
            // 1 and p + 2 were found to exist.
            const std::vector<std::string> spanWords(normalizedWords.begin() + p, normalizedWords.begin() + p + span);
            threshold = std::max(context.minSimilarity, multiWordFloor);
            // The floor goes in first, so a stopword can only raise the threshold above it.
            threshold = checkStopwordRules(normalizedWord, span, spanWords, context.term.text(), threshold)
                            .adjustedMinSimilarity;
        }
        if (best.similarity < threshold) continue;

        // The phrase is built from the words as transcribed, not from the glued normalized text,
        // because the CTC comparison encodes it and takes the capitalization from it.
        auto phrase = span == 1 ? wordTimings[static_cast<std::size_t>(p)].word : joinedWords(wordTimings, p, span);
        submitCandidate(makeCandidate(CandidateOrigin::termCentricSingleWord, context.term, context.tokens, p, span,
                                      std::move(phrase), best.similarity, std::move(best.alias), wordTimings),
                        inputs, state.pendingReplacements, candidateEvidence);
    }
}

// ---- Word-centric pass -----------------------------------------------------------

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
    if (!canRescore(wordTimings, logProbs, frameDuration)) return RescoreOutput{transcript, {}, false, {}};
    const PassInputs inputs{logProbs, frameDuration, cbw, marginSeconds, minSimilarity};
    if (debugMode_) writePassHeader("Word-Centric", wordTimings, inputs, true);

    auto state = beginPass(wordTimings);
    std::vector<std::string> normalizedWords;
    normalizedWords.reserve(wordTimings.size());
    for (const auto& word : wordTimings) normalizedWords.push_back(normalizeForSimilarity(word.word));
    float searchFloor = minSimilarity;
    // Terms can have their own minimum. Searching with the lowest keeps such a term from being cut
    // too early: with 0.7 for the pass and 0.6 for one term the floor is 0.6, and
    // tryWordCentricMatch later applies each term's own limit.
    for (const auto& term : vocabulary_.terms) searchFloor = std::min(searchFloor, termMinSimilarity(term, minSimilarity));

    const int wordCount = static_cast<int>(wordTimings.size());
    for (int p = 0; p < wordCount; ++p) {
        const auto& normalizedWord = normalizedWords[static_cast<std::size_t>(p)];
        if (normalizedWord.empty()) continue;
        std::vector<std::string> adjacent;
        // Collects up to three following words and stops at the first empty one, so a span length
        // maps directly to consecutive indices. For p = 4 with word 6 empty, only word 5 is added.
        for (int q = p + 1; q <= p + 3 && q < wordCount && !normalizedWords[static_cast<std::size_t>(q)].empty(); ++q) {
            adjacent.push_back(normalizedWords[static_cast<std::size_t>(q)]);
        }
        const auto matches = findCandidateTermsForWord(normalizedWord, adjacent, minSimilarity, searchFloor);
        if (debugMode_ && !matches.empty()) {
            std::string listed;
            // The log shows at most five matches, while the count in the line covers all of them.
            for (std::size_t i = 0; i < matches.size() && i < 5; ++i) {
                listed += (i > 0 ? ", " : "") + matches[i].term.text() + "(sim=" +
                          formatFixed(matches[i].similarity, 2) + ", span=" + std::to_string(matches[i].spanLength) +
                          ")";
            }
            logger_.debug("  '" + wordTimings[static_cast<std::size_t>(p)].word + "' -> " +
                          std::to_string(matches.size()) + " candidates: " + listed);
        }
        // Every match is tried, so one word can queue candidates for several terms, and these may
        // overlap with those of neighbouring words.
        for (const auto& match : matches) {
            tryWordCentricMatch(match, p, wordTimings, normalizedWords, inputs, state, candidateEvidence);
        }
    }
    return finalizeReplacements(state.pendingReplacements, state.modifiedWords, state.replacedIndices,
                                state.replacements, candidateEvidence);
}

// Puts one match from the vocabulary search through gates like those of the term-centric pass,
// then submits it. The checks on length, tokens and span bounds come first because the later steps
// index by span.
void VocabularyRescorer::tryWordCentricMatch(const CandidateMatch& match, int p,
                                             const std::vector<WordTiming>& wordTimings,
                                             const std::vector<std::string>& normalizedWords,
                                             const PassInputs& inputs, PassState& state,
                                             CandidateEvidenceCollector* candidateEvidence) const {
    const auto& term = match.term;
    if (characterCount(term.text()) < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) return;
    const auto* tokens = termTokens(term);
    if (tokens == nullptr || tokens->empty()) return;
    const int span = match.spanLength;
    // The iterator range below and makeCandidate rely on this check; a span running past the last
    // word is dropped, not shortened.
    if (span < 1 || p + span > static_cast<int>(wordTimings.size())) return;

    const auto& normalizedWord = normalizedWords[static_cast<std::size_t>(p)];
    const std::vector<std::string> spanWords(normalizedWords.begin() + p, normalizedWords.begin() + p + span);
    std::string normalizedSpan = normalizedWord;
    // The words are joined with single spaces here, since the text is looked up among normalized
    // vocabulary spellings, not glued as in the one-word gathering.
    for (int i = 1; i < span; ++i) normalizedSpan += " " + spanWords[static_cast<std::size_t>(i)];
    auto phrase = span == 1 ? wordTimings[static_cast<std::size_t>(p)].word : joinedWords(wordTimings, p, span);

    // The text already equals the normalized term, so there is nothing to replace.
    if (normalizedSpan == normalizeForSimilarity(term.text())) return;
    const auto forms = buildNormalizedForms(term);
    // The forms are needed only to tell this term's own spellings from those of others; the
    // similarity is already known from the search.
    if (matchesAnotherTerm(normalizedSpan, state.vocabularyNormalizedSet, formSetOf(forms))) {
        if (debugMode_) {
            logger_.debug("  Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
        }
        return;
    }

    const float termMin = termMinSimilarity(term, inputs.minSimilarity);
    float threshold = 0;
    if (span == 1) {
        threshold = checkLengthRatioRules(normalizedWord, term.text(), match.similarity, termMin);
        if (checkStopwordRules(normalizedWord, 1, spanWords, term.text(), threshold).shouldSkip) return;
    } else {
        // Several words start from the multi-word floor or the term's minimum, whichever is
        // higher, and a stopword may lift that further. The length rule is left to single words.
        threshold = checkStopwordRules(normalizedWord, span, spanWords, term.text(), std::max(termMin, multiWordFloor))
                        .adjustedMinSimilarity;
    }
    // Needed because the search used the lowest minimum of the vocabulary, so a match can arrive
    // below the limit of its own term.
    if (match.similarity < threshold) return;
    // The alias stays empty for candidates of this pass, while the term-centric gatherers pass on
    // the alias of the best form.
    submitCandidate(makeCandidate(CandidateOrigin::wordCentric, term, *tokens, p, span, std::move(phrase),
                                  match.similarity, std::nullopt, wordTimings),
                    inputs, state.pendingReplacements, candidateEvidence);
}

}  // namespace velora
