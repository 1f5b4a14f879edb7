// What one LuxTTS synthesis gives back: 48 kHz mono speech and the frame counts
// of the pass (or the summed counts of a span synthesis).
#pragma once

#include "velora/tts/luxtts/LuxTtsConstants.h"

#include <cstdint>
#include <vector>

namespace velora {

struct LuxTtsSynthesisResult {
    std::vector<float> samples;
    int sampleRate = LuxTtsConstants::outputSampleRate;
    std::int64_t promptFrames = 0;     // mel frames of the prompt that conditioned the (first) pass
    std::int64_t generatedFrames = 0;  // mel frames generated for the text
    std::int64_t featuresLength = 0;   // promptFrames + generatedFrames
    std::int64_t redraws = 0;          // re-draws spent (span synthesis only)
    std::int64_t residualPauses = 0;   // spurious pauses left (span synthesis only)

    bool operator==(const LuxTtsSynthesisResult&) const = default;
};

}  // namespace velora
