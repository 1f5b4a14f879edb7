// The chunked diarizer's sanity checks: whether a recording is worth
// diarizing, and whether a speaker embedding can be used. Audio is taken as
// 16 kHz mono whatever rate the caller has in mind.
#pragma once

#include "velora/diarizer/core/AudioValidationResult.h"

#include <span>
#include <vector>

namespace velora {

struct AudioValidation {
    // Issues in check order: "Audio too short (minimum 1 second)", "No audio
    // data", "Audio too quiet or silent" (RMS below 0.01).
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // False for an empty or non-finite embedding and for a norm of 0.1 or less.
    bool validateEmbedding(const std::vector<float>& embedding) const;
    // Root mean square in 32-bit float, summed in sample order; 0 when empty.
    float calculateRMSEnergy(std::span<const float> samples) const;
};

}  // namespace velora
