/*
 * Turns per-frame CTC scores into text, by the best path or by a prefix beam search. Multi-array
 * input is first unpacked by framesOf(); the beam search then shares the list version, while the
 * greedy one has its own maximum search. In the beam search each frame passes through
 * candidatesOf() for the tokens to try, languageStep() for their effect on the current word and
 * addTo() for merging equal prefixes. Both decoders end in decodeCtcTokenIds(), and no state
 * outlives a call.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcDecoding.h"

#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/PieceText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace velora {

namespace {

// The logarithm of probability zero: it marks an impossible path.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// A frame's value at `id`; missing values count as minus infinity.
float valueAt(const std::vector<float>& frame, int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= frame.size()) return minusInfinity;
    return frame[static_cast<std::size_t>(id)];
}

// The frames of a float32 [1, T, V] array; none for another rank or type.
std::vector<std::vector<float>> framesOf(const coreml::MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || array.dataType() != coreml::MLMultiArrayDataType::float32) return {};
    const std::int64_t frames = shape[1], width = shape[2];
    // A negative extent would wrap to a huge size_t, so it is taken as no frames.
    std::vector<std::vector<float>> result(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    for (std::int64_t t = 0; t < frames; ++t) {
        auto& frame = result[static_cast<std::size_t>(t)];
        frame.reserve(static_cast<std::size_t>(width));
        for (std::int64_t v = 0; v < width; ++v) frame.push_back(static_cast<float>(array.value({0, t, v})));
    }
    return result;
}

std::string joined(const std::vector<std::string>& pieces) {
    return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

struct LanguageStep {
    float delta = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;
};

// What appending `piece` does to the beam's word state. An unmarked piece only extends the open
// word and costs nothing yet; a marked one closes that word, scores it against the word before and
// opens the next. With wordPieces {"he", "llo"} and the piece "▁wor", "hello" is scored and
// becomes prevWord, and wordPieces becomes {"wor"}. Without a model the state is passed on
// unchanged.
LanguageStep languageStep(const CtcBeam& beam, const std::string& piece, const ARPALanguageModel* lm, float lmWeight,
                          float wordBonus) {
    if (!lm) return {0, beam.wordPieces, beam.prevWord};
    if (!piece.starts_with(RecognizerText::wordMark)) {
        auto pieces = beam.wordPieces;
        pieces.push_back(piece);
        return {0, std::move(pieces), beam.prevWord};
    }
    LanguageStep step{0, {}, beam.prevWord};
    // The first marked piece of a text finds no open word, so neither a score nor the bonus is
    // added and prevWord stays as it was.
    if (const std::string word = joined(beam.wordPieces); !word.empty()) {
        step.delta = lm->score(word, beam.prevWord) * lmWeight + wordBonus;
        step.prevWord = word;
    }
    // A piece that is only the mark leaves the new word empty; the next unmarked piece then starts
    // it.
    if (piece.size() > RecognizerText::wordMark.size()) step.wordPieces = {piece.substr(RecognizerText::wordMark.size())};
    return step;
}

using BeamTable = std::map<std::vector<int>, CtcBeam>;

// Merges paths that collapse to the same prefix by adding their probabilities. The word state and
// lmScore of the first beam are kept, since they follow from the prefix alone and must not be
// counted twice.
void addTo(BeamTable& table, CtcBeam beam) {
    const auto [found, added] = table.try_emplace(beam.prefix, beam);
    if (added) return;
    found->second.pBlank = logAddExp(found->second.pBlank, beam.pBlank);
    found->second.pNonBlank = logAddExp(found->second.pNonBlank, beam.pNonBlank);
}

// The `count` best ids of a frame, best first. The blank is left out because the search handles it
// separately. Ids start in ascending order and the sort is stable, so equal values favour the
// lower id.
std::vector<int> candidatesOf(const std::vector<float>& frame, std::size_t width, int blankId, std::size_t count) {
    std::vector<int> ids;
    ids.reserve(width);
    for (std::size_t id = 0; id < width; ++id)
        if (static_cast<int>(id) != blankId) ids.push_back(static_cast<int>(id));
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return valueAt(frame, a) > valueAt(frame, b); });
    if (ids.size() > count) ids.resize(count);
    return ids;
}

}  // namespace

float logAddExp(float a, float b) {
    // These returns also keep minus infinity out of the subtraction below, where two of them would
    // give NaN.
    if (a == minusInfinity) return b;
    if (b == minusInfinity) return a;
    // With the larger value taken out, the exponents are at most 0. For a = b = -1000, exp(a)
    // alone would underflow to 0, while this gives -1000 + ln 2, about -999.3.
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<int>& tokenIds, const CtcVocabulary& vocabulary) {
    std::string text;
    for (int id : tokenIds) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
    }
    // Pieces may bring spaces of their own (U+00A0, U+3000...): all are trimmed.
    return std::string(RecognizerText::trimmedBlanks(RecognizerText::wordMarksAsSpaces(text)));
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    std::vector<int> ids;
    int prev = -1;
    for (const auto& frame : logProbs) {
        // An empty frame leaves `prev` alone, so equal tokens on both sides of it still merge.
        if (frame.empty()) continue;
        const int best = static_cast<int>(std::max_element(frame.begin(), frame.end()) - frame.begin());
        if (best != blankId && best != prev) ids.push_back(best);
        // Blanks are remembered too, which lets them separate repeats: with blank 0, the best ids
        // 5 5 0 5 give 5 5.
        prev = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int blankId) {
    const auto frames = framesOf(logProbs);
    std::vector<int> ids;
    int prev = -1;
    for (const auto& frame : frames) {
        // From minus infinity and index 0: a frame of minus infinities (or no values) reads as id 0.
        int best = 0;
        float bestValue = minusInfinity;
        for (std::size_t v = 0; v < frame.size(); ++v) {
            // The strict comparison keeps the lowest id on a tie, as max_element does in the other
            // overload.
            if (frame[v] > bestValue) {
                bestValue = frame[v];
                best = static_cast<int>(v);
            }
        }
        if (best != blankId && best != prev) ids.push_back(best);
        prev = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const std::size_t width = logProbs.front().size();
    const auto keep = static_cast<std::size_t>(std::max(beamWidth, 0));
    const auto candidateCount = static_cast<std::size_t>(std::max(tokenCandidates, 0));

    // Before the first frame only the empty prefix exists, with probability 1 (log 0) counted as
    // ending in a blank.
    std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, minusInfinity, 0.0f, {}, std::nullopt}};
    for (const auto& frame : logProbs) {
        const float blankLP = valueAt(frame, blankId);
        const auto candidates = candidatesOf(frame, width, blankId, candidateCount);
        BeamTable next;
        for (const CtcBeam& h : beams) {
            const float tot = logAddExp(h.pBlank, h.pNonBlank);
            // A blank leaves the prefix unchanged, so both kinds of path continue into pBlank.
            addTo(next, {h.prefix, tot + blankLP, minusInfinity, h.lmScore, h.wordPieces, h.prevWord});
            for (int c : candidates) {
                const float lp = valueAt(frame, c);
                const auto piece = vocabulary.find(c);
                // An id without a piece counts as empty text: it enters the prefix but adds
                // nothing to the word.
                auto step = languageStep(h, piece == vocabulary.end() ? std::string() : piece->second, lm, lmWeight, wordBonus);
                auto extended = h.prefix;
                extended.push_back(c);
                // A repeated token is ambiguous. Straight after itself it merges into the same
                // prefix; only after a blank does it count as a new one. If prefix {5} has pBlank
                // 0.1 and pNonBlank 0.3 as probabilities and token 5 has 0.5, {5} gains 0.15 and
                // {5, 5} gains 0.05.
                if (h.lastToken() == c) {
                    addTo(next, {h.prefix, minusInfinity, h.pNonBlank + lp, h.lmScore, h.wordPieces, h.prevWord});
                    addTo(next, {std::move(extended), minusInfinity, h.pBlank + lp, h.lmScore + step.delta,
                                 std::move(step.wordPieces), std::move(step.prevWord)});
                } else {
                    addTo(next, {std::move(extended), minusInfinity, tot + lp, h.lmScore + step.delta,
                                 std::move(step.wordPieces), std::move(step.prevWord)});
                }
            }
        }
        beams.clear();
        for (auto& [prefix, beam] : next) beams.push_back(std::move(beam));
        // Ranking includes the language score. The table yields prefixes in lexicographic order,
        // so tied beams are cut in a repeatable way.
        std::stable_sort(beams.begin(), beams.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        if (beams.size() > keep) beams.resize(keep);
    }

    const CtcBeam* best = nullptr;
    float bestTotal = 0;
    // The last word has no following mark to close it, so it is scored here. That can change the
    // ranking, hence the new search for the best beam.
    for (CtcBeam& beam : beams) {
        if (lm) {
            if (const std::string word = joined(beam.wordPieces); !word.empty())
                beam.lmScore += lm->score(word, beam.prevWord) * lmWeight + wordBonus;
        }
        // The null test admits the first beam whatever its total, as log totals are usually below
        // the initial 0.
        if (!best || beam.total() > bestTotal) {
            best = &beam;
            bestTotal = beam.total();
        }
    }
    // With a beam width of 0 no beam survives the first frame, and the text is empty.
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : "";
}

std::string ctcBeamSearch(const coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    return ctcBeamSearch(framesOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace velora
