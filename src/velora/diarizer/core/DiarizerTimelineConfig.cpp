/*
 * Builds timeline settings and converts times in seconds to whole frames. The settings are held in
 * frames, so fromSeconds and the setters all go through framesForSeconds, while the getters
 * multiply back. It also supplies the function that turns a prediction into its share of a
 * segment's activity.
 */
#include "velora/diarizer/core/DiarizerTimelineConfig.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

float sigmoidActivity(float prediction) { return prediction; }

float logitActivity(float prediction) {
    // Without the clamp a prediction of 1 would divide by zero and 0 would take the logarithm of
    // 0, and one such infinite value would spoil the whole segment's mean. The clamp keeps results
    // within about -13.8 to 13.8; 0.5 gives 0, and lower predictions count as negative.
    const float p = prediction <= 0.000001f ? 0.000001f : std::min(prediction, 0.999999f);
    return std::log(p / (1 - p));
}

}  // namespace

DiarizerActivityEvaluation evaluationFunction(DiarizerActivityType type) {
    // Any value other than logits falls back to the plain prediction.
    return type == DiarizerActivityType::logits ? &logitActivity : &sigmoidActivity;
}

int64_t framesForSeconds(float seconds, float frameDurationSeconds) {
    // The finite test rejects NaN and infinity, the second one zero and negatives.
    if (!std::isfinite(frameDurationSeconds) || !(frameDurationSeconds > 0)) {
        throw std::invalid_argument("The frame duration must be a finite number of seconds above 0 (got " +
                                    platform::text::formatShortest(frameDurationSeconds) + ").");
    }
    // Divided in single precision, as the settings are held: 0.12 s of 0.08 s
    // frames is 1.5 frames there (and 2 after rounding), 1.4999... in double.
    const float frames = std::round(seconds / frameDurationSeconds);
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (!std::isfinite(frames) || std::fabs(frames) >= 9223372036854775808.0f) {
        // A NaN or infinite time ends up here too, since its quotient is not finite.
        throw std::invalid_argument("The time " + platform::text::formatShortest(seconds) +
                                    " s is not a representable number of frames.");
    }
    // The range check has to come first, because casting a float that does not fit in the integer
    // type is undefined behaviour.
    return static_cast<int64_t>(frames);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(int numSpeakers, float frameDurationSeconds) {
    // The fields not set below keep the defaults from the struct. The slot count is not checked
    // here; a timeline built from the config rejects one below 1.
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers;
    config.frameDurationSeconds = frameDurationSeconds;
    return config;
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    // Built once, on the first call, and shared for the rest of the program; copy it to change a
    // setting.
    static const DiarizerTimelineConfig config = defaultConfig(4, 0.08f);
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(std::optional<int> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<int64_t> maxStoredFrames, bool storeSegments) {
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(1);
    // Must be set before the four conversions below, which divide by it. At 0.08 s per frame, a
    // pad of 0.16 s becomes 2 frames.
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = framesForSeconds(onsetPadSeconds, config.frameDurationSeconds);
    config.offsetPadFrames = framesForSeconds(offsetPadSeconds, config.frameDurationSeconds);
    config.minFramesOn = framesForSeconds(minDurationOn, config.frameDurationSeconds);
    config.minFramesOff = framesForSeconds(minDurationOff, config.frameDurationSeconds);
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

// These return the rounded time, not the one passed in: 0.1 s at 0.08 s per frame is 1.25 frames,
// stored as 1 and read back as 0.08 s.
float DiarizerTimelineConfig::onsetPadSeconds() const { return static_cast<float>(onsetPadFrames) * frameDurationSeconds; }
float DiarizerTimelineConfig::offsetPadSeconds() const { return static_cast<float>(offsetPadFrames) * frameDurationSeconds; }
float DiarizerTimelineConfig::minDurationOn() const { return static_cast<float>(minFramesOn) * frameDurationSeconds; }
float DiarizerTimelineConfig::minDurationOff() const { return static_cast<float>(minFramesOff) * frameDurationSeconds; }

// The setters use the frame duration in force at the call. Changing frameDurationSeconds
// afterwards keeps the frame counts and so alters the times they stand for. If the conversion
// throws, the field keeps its old value.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) { onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) { offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds); }
void DiarizerTimelineConfig::setMinDurationOn(float seconds) { minFramesOn = framesForSeconds(seconds, frameDurationSeconds); }
void DiarizerTimelineConfig::setMinDurationOff(float seconds) { minFramesOff = framesForSeconds(seconds, frameDurationSeconds); }

}  // namespace velora
