// Settings of the voice activity detector and of the speech segmentation and
// streaming built on it. Durations are seconds; sample positions count
// samples of 16 kHz mono audio.
//
//   velora::VadSegmentationConfig config(0.15, 0.75, 14.0, 0.1, 0.3, std::nullopt, 0.15, 0.098, true);
//   auto [speech, silence] = config.thresholds(velora::VadConfig::defaultConfig().defaultThreshold);
#pragma once

#include "platform/coreml/MLModelConfiguration.h"

#include <optional>
#include <utility>

namespace velora {

struct VadConfig {
    float defaultThreshold = 0.85f;  // a chunk at or above this probability is voice
    bool debugMode = false;          // kept with the configuration, read by nothing
    coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
};

struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;         // shorter regions are dropped
    double minSilenceDuration = 0.75;        // silence this long ends a region
    double maxSpeechDuration = 14.0;         // longer regions are split; infinity: never
    double speechPadding = 0.1;              // margin around each region
    float silenceThresholdForSplit = 0.3f;   // pauses at most this quiet are preferred cuts
    std::optional<float> negativeThreshold;  // the silence threshold; derived when absent
    float negativeThresholdOffset = 0.15f;   // distance between speech and silence thresholds
    double minSilenceAtMaxSpeech = 0.098;    // pauses longer than this are split candidates
    bool useMaxPossibleSilenceAtMaxSpeech = true;  // no preferred cut: longest (else latest) pause

    VadSegmentationConfig() = default;
    // Throws std::invalid_argument for a value outside its range (durations
    // ≥ 0 and finite, the longest speech > 0 or infinite, thresholds within
    // 0 … 1, the offset ≥ 0; not-a-number is outside every range).
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return {}; }

    // The silence threshold: the configured one, else the speech threshold
    // less the offset but never below 0.01.
    float effectiveNegativeThreshold(float baseThreshold) const;

    // (speech, silence) thresholds for a detector whose threshold is `defaultThreshold`.
    std::pair<float, float> thresholds(float defaultThreshold) const;
};

}  // namespace velora
