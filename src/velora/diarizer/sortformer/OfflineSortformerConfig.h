// Settings of the offline Sortformer diarizer: the weight format of its one
// model and how many output frames consecutive windows share; every other
// size is fixed by the published model (384 output frames of 4 speakers per
// window of 3072 mel frames).
#pragma once

#include "velora/models/ModelNames.h"

#include <cstdint>

namespace velora {

struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    static constexpr std::int64_t windowOutputFrames = 384;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    // Output frames shared by consecutive windows: matched to align their
    // speaker orders, then averaged.
    std::int64_t overlapOutputFrames = 100;

    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, std::int64_t overlapOutputFrames)
        : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

    // Seconds per output frame (0.08).
    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // Mel frames per window (3072).
    std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    bool operator==(const OfflineSortformerConfig&) const = default;

    static const OfflineSortformerConfig& offlineV2_1() {
        static const OfflineSortformerConfig config(ModelNames::Sortformer::ModelPrecision::fp16, 100);
        return config;
    }
};

}  // namespace velora
