/*
 * Corrects a finished transcript with vocabulary terms that a CTC keyword spotter hears in the
 * same audio. boost gives each term token ids, spots them, keeps the best detection per term and
 * applies the candidates one after another to a shared word list. Each candidate either replaces
 * the most similar run of words or, if enabled, is inserted at a place estimated from its start
 * time. Every edit changes the list the next candidate sees, so the order of candidates affects
 * the result.
 */
#include "velora/asr/canary/CanaryKeywordBooster.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

namespace velora {

namespace {

constexpr int ctcBlankId = 1024;
constexpr float loadedMaxSimilarity = 0.97f;

// The pieces of `text` between spaces (U+0020 only), empty pieces dropped.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    // When no space is left, `space` becomes the text size and `at` passes it, which ends the
    // loop; empty text yields no words.
    while (at <= text.size()) {
        const size_t space = std::min(text.find(' ', at), text.size());
        if (space > at) words.emplace_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

std::string joinedWords(const std::vector<std::string>& words, size_t from, size_t count) {
    std::string text;
    for (size_t i = from; i < from + count; ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                                           float minScore, float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : spotter_(std::move(spotter)),
      tokenizer_(std::move(tokenizer)),
      minScore_(minScore),
      minSimilarity_(minSimilarity),
      maxSimilarity_(maxSimilarity),
      insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory());
    return CanaryKeywordBooster(CtcKeywordSpotter(std::move(models), ctcBlankId), std::move(tokenizer), minScore,
                                minSimilarity, loadedMaxSimilarity, insertOnMiss, insertScoreFloor);
}

std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::string normalized;
    // Works on grapheme clusters, so a base character and its combining marks are kept or dropped
    // together.
    for (const auto& character : platform::text::graphemeClusters(platform::text::lowercased(text))) {
        if (!platform::text::isPunctuationCharacter(character)) normalized += character;
    }
    return normalized;
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext result = vocabulary;
    for (auto& term : result.terms) {
        // Terms that already carry CTC token ids keep them; the others are rebuilt with ids
        // encoded from their text and all other properties carried over.
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) continue;
        term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                    tokenizer_->encode(term.text()));
    }
    return result;
}

std::vector<CanaryKeywordBooster::Candidate> CanaryKeywordBooster::bestPerTerm(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const {
    // Kept in the order terms were first reported, so equal candidates apply in that order.
    std::vector<Candidate> candidates;
    std::unordered_map<std::string, size_t> slots;
    for (const auto& detection : detections) {
        // Written as a negation so that a NaN score is dropped too, which also keeps NaN out of
        // the score comparison when boost sorts.
        if (!(detection.score >= minScore_)) continue;
        // The slot stored for a new term is the index its candidate is about to get, so the map
        // and the vector stay in step. Terms differing only in case share a slot.
        const auto [slot, added] = slots.try_emplace(detection.term.textLowercased(), candidates.size());
        if (added) {
            candidates.push_back({detection.term, detection.score, detection.startTime});
        } else if (detection.score > candidates[slot->second].score) {
            candidates[slot->second] = {detection.term, detection.score, detection.startTime};
        }
    }
    return candidates;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore_);
    auto candidates = bestPerTerm(spotted.detections);
    Result result;
    // Lists what was heard, including terms that apply later declines to write.
    for (const auto& candidate : candidates) result.detected.push_back(candidate.term.text());
    std::sort(result.detected.begin(), result.detected.end());
    if (candidates.empty()) {
        // Without candidates the transcript goes back byte for byte; past this point it is split
        // and rejoined, which reduces runs of spaces to one.
        result.text = transcript;
        return result;
    }
    // Longer phrases go first so that a shorter term cannot take their words. Once "New York" is
    // written, a "York" candidate finds itself in the text and is skipped.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const size_t aWords = wordsOf(a.term.text()).size();
        const size_t bWords = wordsOf(b.term.text()).size();
        if (aWords != bWords) return aWords > bWords;
        return a.score > b.score;
    });
    Words words;
    words.insert(0, wordsOf(transcript));
    // The floor of one millisecond keeps the later division by the duration defined when there are
    // no samples.
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
    for (const auto& candidate : candidates) {
        if (apply(candidate, words, duration)) result.applied.push_back(candidate.term.text());
    }
    result.text = joinedWords(words.original, 0, words.original.size());
    return result;
}

// Keeps the invariant that normalized[i] is the normalized form of original[i]. A word of
// punctuation only becomes an empty string rather than vanishing, so positions in one list hold
// for the other.
void CanaryKeywordBooster::Words::insert(size_t at, const std::vector<std::string>& words) {
    original.insert(original.begin() + static_cast<std::ptrdiff_t>(at), words.begin(), words.end());
    std::vector<std::string> forms;
    for (const auto& word : words) forms.push_back(normalize(word));
    normalized.insert(normalized.begin() + static_cast<std::ptrdiff_t>(at), forms.begin(), forms.end());
}

void CanaryKeywordBooster::Words::erase(size_t at, size_t count) {
    const auto from = static_cast<std::ptrdiff_t>(at), to = static_cast<std::ptrdiff_t>(at + count);
    original.erase(original.begin() + from, original.begin() + to);
    normalized.erase(normalized.begin() + from, normalized.begin() + to);
}

// Returns true only if the word list was changed. A term already in the text is left alone, then a
// similar window is looked for, and insertion is the last resort.
bool CanaryKeywordBooster::apply(const Candidate& candidate, Words& words, double duration) const {
    const auto& term = candidate.term;
    const auto termWords = wordsOf(term.text());
    // A term of spaces only has nothing to write.
    if (termWords.empty()) return false;
    const size_t count = words.original.size();
    const std::string current = platform::text::lowercased(joinedWords(words.original, 0, count));
    if (current.find(term.textLowercased()) != std::string::npos) return false;

    // A window's normalized text is its words' normalized forms joined: neither
    // lower-casing nor dropping punctuation reaches across a space.
    const size_t n = termWords.size();
    float bestSimilarity = 0.0f;
    std::optional<size_t> bestStart;
    // Testing `count >= n` first keeps the unsigned `count - n` from wrapping when the term has
    // more words than the transcript.
    for (size_t i = 0; count >= n && i <= count - n; ++i) {
        const float similarity =
            VocabularyRescorer::stringSimilarity(joinedWords(words.normalized, i, n), term.textLowercased());
        // Strictly greater, so the earliest of equally similar windows is kept and a window of
        // similarity 0 is never chosen.
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            bestStart = i;
        }
    }
    // The upper bound is exclusive: a window at or above it is not rewritten, and control falls
    // through to the insertion step. A replacement swaps n words for n, so the word count stays
    // the same.
    if (bestStart && bestSimilarity >= minSimilarity_ && bestSimilarity < maxSimilarity_) {
        words.erase(*bestStart, n);
        words.insert(*bestStart, termWords);
        return true;
    }
    if (!insertOnMiss_ || !(candidate.score >= insertScoreFloor_) || count == 0) return false;
    double fraction = candidate.startTime / duration;
    // Clamped to 0 to 1 before the cast below, since converting NaN or a negative number to size_t
    // is undefined.
    if (std::isnan(fraction) || fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    // Assumes words are spread evenly over the audio. A term starting at 6 s of 15 s in a 12-word
    // transcript gives 0.4 * 12 = 4.8, rounded to 5, so it goes in after the fifth word.
    const auto position =
        std::min(static_cast<size_t>(std::round(fraction * static_cast<double>(count))), count);
    words.insert(position, termWords);
    return true;
}

}  // namespace velora
