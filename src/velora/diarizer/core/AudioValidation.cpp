/*
 * Checks raw audio and speaker embeddings against fixed thresholds. The audio check collects every
 * problem it finds rather than stopping at the first, and uses the RMS helper to judge loudness.
 */
#include "velora/diarizer/core/AudioValidation.h"

#include <cmath>

namespace velora {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    // 8000 samples give 0.5 s and are reported as too short; exactly 16000 give 1.0 s and pass.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    // Empty input has an RMS of 0, so it collects all three issues.
    if (calculateRMSEnergy(samples) < 0.01f) {
        result.issues.emplace_back("Audio too quiet or silent");
        result.isValid = false;
    } else {
        result.isValid = result.issues.empty();
    }
    return result;
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) const {
    if (embedding.empty()) return false;
    float sumOfSquares = 0;
    for (float value : embedding) {
        if (!std::isfinite(value)) return false;
        sumOfSquares += value * value;
    }
    return std::sqrt(sumOfSquares) > 0.1f;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) const {
    // Avoids dividing zero by zero, which would give NaN.
    if (samples.empty()) return 0;
    float sumOfSquares = 0;
    for (float sample : samples) sumOfSquares += sample * sample;
    return std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
}

}  // namespace velora
