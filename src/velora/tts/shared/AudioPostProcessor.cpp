#include "velora/tts/shared/AudioPostProcessor.h"

#include <cmath>
#include <cstddef>

namespace velora::AudioPostProcessor {

namespace {

// Both constants are part of the filters' definition: changing them changes
// every output sample.
constexpr float twoPi = 6.283185f;
constexpr float shelfSqrt2 = 1.414f;

constexpr float rumbleCutoffHz = 80;
constexpr float deEssShelfHz = 6000;
constexpr float smoothingCutoffHz = 10000;

float timeConstant(float cutoffHz) {
    return 1 / (cutoffHz * twoPi);
}

struct Biquad {
    float b0, b1, b2, a1, a2;
};

Biquad highShelf(float sampleRate, float cutoffHz, float gainDb) {
    const float A = std::pow(10.0f, gainDb / 40);
    const float w = (cutoffHz * twoPi) / sampleRate;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float g = (s / shelfSqrt2) * (2 * std::sqrt(A));
    const float b0 = A * ((A + 1) + (A - 1) * c + g);
    const float b1 = -2 * A * ((A - 1) + (A + 1) * c);
    const float b2 = A * ((A + 1) + (A - 1) * c - g);
    const float a0 = (A + 1) - (A - 1) * c + g;
    const float a1 = 2 * ((A - 1) - (A + 1) * c);
    const float a2 = (A + 1) - (A - 1) * c - g;
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = timeConstant(cutoffHz);
    const float dt = 1 / sampleRate;
    const float a = rc / (dt + rc);
    float previousInput = samples[0];
    float output = 0;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        const float input = samples[k];
        output = a * ((output + input) - previousInput);
        previousInput = input;
        samples[k] = output;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = timeConstant(cutoffHz);
    const float dt = 1 / sampleRate;
    const float a = dt / (dt + rc);
    float output = samples[0];
    for (std::size_t k = 1; k < samples.size(); ++k) {
        output = (1 - a) * output + a * samples[k];
        samples[k] = output;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    const Biquad f = highShelf(sampleRate, cutoffHz, reductionDb);
    // Transposed direct form II.
    float s1 = 0;
    float s2 = 0;
    for (float& sample : samples) {
        const float x = sample;
        const float y = f.b0 * x + s1;
        s1 = s2 + (f.b1 * x - f.a1 * y);
        s2 = f.b2 * x - f.a2 * y;
        sample = y;
    }
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, rumbleCutoffHz);
    // Zero, positive and NaN amounts all skip the de-esser.
    if (deEssAmount < 0 && samples.size() >= 3) deEss(samples, sampleRate, deEssShelfHz, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, smoothingCutoffHz);
}

}  // namespace velora::AudioPostProcessor
