// The TDT decoder's result for one chunk: emitted tokens with their global
// encoder frames, durations and confidences, the tokens decoded before the
// emission start, and the decoder's working state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velora/asr/parakeet/TdtDecoderState.h"

namespace velora {

struct TdtHypothesis {
    float score = 0.0f;  // sum of the emitted tokens' confidences
    std::vector<int64_t> ySequence;
    std::optional<TdtDecoderState> decState;
    // ySequence, timestamps, tokenDurations and tokenConfidences have equal lengths.
    std::vector<int64_t> timestamps;      // global encoder frame of each token
    std::vector<int64_t> tokenDurations;  // frames advanced after each token
    std::vector<float> tokenConfidences;
    // Decoded (and fed) before the emission start frame, with their global frames.
    std::vector<int64_t> suppressedTokens;
    std::vector<int64_t> suppressedTimestamps;
    std::optional<int64_t> lastToken;
};

}  // namespace velora
