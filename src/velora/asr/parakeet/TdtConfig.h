// Decode parameters of the token-and-duration transducer, and the mapping of
// the joint network's duration class to a number of encoder frames.
#pragma once

#include <cstdint>
#include <vector>

namespace velora {

struct TdtConfig {
    // The model predicts a duration with every token; carried for callers, the
    // decoder always reads a duration.
    bool includeTokenDuration = true;
    // Tokens emitted at one frame before time is forced forward; also the step
    // budget of the end-of-audio flush.
    int64_t maxSymbolsPerStep = 10;
    // Frames advanced per predicted duration class, indexed by class.
    std::vector<int64_t> durationBins{0, 1, 2, 3, 4};
    // Must match the loaded model version.
    int64_t blankId = 8192;
    // Frames searched for duplicated tokens at the seam of two windows.
    int64_t boundarySearchFrames = 20;
    // Most tokens one decode call emits.
    int64_t maxTokensPerChunk = 150;
    // Blanks in a row that end the end-of-audio flush.
    int64_t consecutiveBlankLimit = 5;

    // The shared default parameters (built once, safe under concurrent first use).
    static const TdtConfig& defaultConfig();

    bool operator==(const TdtConfig&) const = default;
};

namespace TdtDurationMapping {

// The frames advanced for duration class `index`; throws
// ASRError::processingFailed("Duration bin index out of range: <index>") when
// the class has no bin.
int64_t mapDurationBin(int64_t index, const std::vector<int64_t>& durationBins);

}  // namespace TdtDurationMapping

}  // namespace velora
