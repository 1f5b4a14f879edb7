// Text from a CTC model's per-frame log-probabilities: best-path (greedy)
// decoding, a prefix beam search that can weigh completed words with an ARPA
// bigram model, and the step from token ids to text that other CTC
// recognisers share.
//
//   auto text = velora::ctcBeamSearch(frames, vocabulary, &lm, 8, 0.5f, 1.0f, blankId, 16);
//
// Frames are lists of V values (a shorter frame's missing values count as
// minus infinity) or a float32 multi-array [1, T, V]. None of the functions
// throws: an array of another rank or type, or a negative beam width or
// candidate count (taken as 0), gives what no frames would give.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {

using CtcVocabulary = std::unordered_map<int, std::string>;

// ln(e^a + e^b) without overflow; minus infinity is the neutral element.
float logAddExp(float a, float b);

// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<int> prefix;  // collapsed tokens: blanks removed, repeats merged
    float pBlank = 0;         // paths ending in a blank
    float pNonBlank = 0;      // paths ending in the last token
    float lmScore = 0;        // weighted word scores so far
    std::vector<std::string> wordPieces;  // the word under construction, without its mark
    std::optional<std::string> prevWord;  // the last completed word

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int> lastToken() const {
        return prefix.empty() ? std::nullopt : std::optional<int>(prefix.back());
    }
};

// Pieces joined, word marks (U+2581) as spaces, outer spaces and tabs
// trimmed; unknown ids are dropped.
std::string decodeCtcTokenIds(const std::vector<int>& tokenIds, const CtcVocabulary& vocabulary);

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary, int blankId);
std::string ctcGreedyDecode(const coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int blankId);

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);
std::string ctcBeamSearch(const coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates);

}  // namespace velora
