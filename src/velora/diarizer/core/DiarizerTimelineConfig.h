// Settings of the streaming timeline: slot count, frame length, the
// segmenter's thresholds, pads and minimum lengths, how much history to keep
// and how segment activity is measured.
//
//     auto config = velora::DiarizerTimelineConfig::defaultConfig(4, 0.08f);
//     config.minFramesOff = 2;
//     config.setOnsetPadSeconds(0.16f);  // 2 frames
#pragma once

#include <cstdint>
#include <optional>

namespace velora {

// How a prediction counts towards a segment's activity. Thresholds always
// compare the raw predictions; this only changes `activity`.
enum class DiarizerActivityType : int {
    sigmoids = 0,  // the prediction itself
    logits = 1,    // ln(p / (1 - p)) of the prediction clamped to [0.000001, 0.999999]
};

using DiarizerActivityEvaluation = float (*)(float prediction);

// The activity a prediction contributes under `type`.
DiarizerActivityEvaluation evaluationFunction(DiarizerActivityType type);

struct DiarizerTimelineConfig {
    int numSpeakers = 1;                // slots: values per frame in every prediction array
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;   // a silent slot starts speaking above this (strictly)
    float offsetThreshold = 0.5f;  // a speaking slot keeps speaking at or above this
    int64_t onsetPadFrames = 0;    // frames added before each speech run
    int64_t offsetPadFrames = 0;   // frames added after each speech run
    int64_t minFramesOn = 0;       // shortest speech run kept, in unpadded frames
    int64_t minFramesOff = 0;      // largest padded gap bridged into one segment
    // Finalized frames of predictions kept; none keeps everything, 0 keeps nothing.
    std::optional<int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;  // also keep segments in per-slot speaker objects

    // The usual settings for `numSpeakers` slots of `frameDurationSeconds`:
    // thresholds 0.5, no pads or minimums, unlimited storage, sigmoids, segments stored.
    static DiarizerTimelineConfig defaultConfig(int numSpeakers, float frameDurationSeconds);
    // The Sortformer diarizers' settings: defaultConfig(4, 0.08).
    static const DiarizerTimelineConfig& sortformerDefault();

    // Pads and minimums given in seconds; each becomes round(seconds / frame
    // duration) frames, halves away from zero. Absent counts mean 1 slot and
    // 0.08 s frames. Throws std::invalid_argument for a frame duration that is
    // not finite and positive or a time whose frame count does not fit.
    static DiarizerTimelineConfig fromSeconds(std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds,
                                              float onsetThreshold, float offsetThreshold, float onsetPadSeconds,
                                              float offsetPadSeconds, float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType, std::optional<int64_t> maxStoredFrames,
                                              bool storeSegments);

    // The four frame fields in seconds (frames x frame duration). Setters
    // round as fromSeconds does and throw std::invalid_argument the same way.
    float onsetPadSeconds() const;
    void setOnsetPadSeconds(float seconds);
    float offsetPadSeconds() const;
    void setOffsetPadSeconds(float seconds);
    float minDurationOn() const;
    void setMinDurationOn(float seconds);
    float minDurationOff() const;
    void setMinDurationOff(float seconds);

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

// round(seconds / frameDurationSeconds) with halves away from zero; throws
// std::invalid_argument when the duration is not finite and positive or the
// result is not finite or does not fit in 64 bits.
int64_t framesForSeconds(float seconds, float frameDurationSeconds);

}  // namespace velora
