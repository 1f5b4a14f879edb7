// What every synthesis returns: the audio with the model's inputs and
// durations, the spoken phonemes and the per-stage timings. Results of
// consecutive chunks are joined back to back with concatenating().
#pragma once

#include "velora/tts/rorudivur/RorudiVurStageTimings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velora {

struct RorudiVurSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 0;
    // Token ids fed to the model, framing ids included.
    int encoderTokens = 0;
    // The total of the predicted frame durations.
    int acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    RorudiVurStageTimings timings;
    bool usedFastVocoder = false;

    // The timings come fifth here, unlike their place among the fields.
    RorudiVurSynthesisResult(std::vector<float> samples, int sampleRate, int encoderTokens, int acousticFrames,
                             RorudiVurStageTimings timings, std::vector<std::int32_t> inputIds,
                             std::vector<std::int32_t> predictedDurations, std::optional<std::string> normalizedText,
                             std::string phonemes, bool usedFastVocoder);

    // Samples over the rate; 0 for a rate that is not positive rather than an
    // infinite or undefined duration.
    double durationSeconds() const noexcept;

    // The results one after another: samples, ids and durations appended,
    // counts and timings summed, the first result's rate (24000 for none),
    // fast only when there is a result and every one was fast. The text and
    // phonemes are left for the caller (absent and empty).
    static RorudiVurSynthesisResult concatenating(const std::vector<RorudiVurSynthesisResult>& results);

    bool operator==(const RorudiVurSynthesisResult&) const = default;
};

}  // namespace velora
