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

// Each filter is a small state machine stepped once per sample, so the chain
// can run all three in one pass: their recursions are independent, and
// interleaving them lets the processor overlap their latencies while every
// filter still computes exactly what it computes alone.

// First-order high-pass; the first sample passes unchanged and primes it.
struct RumbleFilter {
    float a;
    float previousInput;
    float output = 0;

    RumbleFilter(float sampleRate, float cutoffHz, float first) : previousInput(first) {
        const float rc = timeConstant(cutoffHz);
        const float dt = 1 / sampleRate;
        a = rc / (dt + rc);
    }
    float step(float input) {
        output = a * ((output + input) - previousInput);
        previousInput = input;
        return output;
    }
};

// First-order low-pass; the first sample passes unchanged and primes it.
struct SmoothingFilter {
    float a;
    float output;

    SmoothingFilter(float sampleRate, float cutoffHz, float first) : output(first) {
        const float rc = timeConstant(cutoffHz);
        const float dt = 1 / sampleRate;
        a = dt / (dt + rc);
    }
    float step(float input) {
        output = (1 - a) * output + a * input;
        return output;
    }
};

// High-shelf biquad (Audio EQ Cookbook, 2Q = 1.414) in transposed direct form II.
struct ShelfFilter {
    float b0, b1, b2, a1, a2;
    float s1 = 0;
    float s2 = 0;

    ShelfFilter(float sampleRate, float cutoffHz, float gainDb) {
        const float A = std::pow(10.0f, gainDb / 40);
        const float w = (cutoffHz * twoPi) / sampleRate;
        const float s = std::sin(w);
        const float c = std::cos(w);
        const float g = (s / shelfSqrt2) * (2 * std::sqrt(A));
        const float a0 = (A + 1) - (A - 1) * c + g;
        b0 = A * ((A + 1) + (A - 1) * c + g) / a0;
        b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
        b2 = A * ((A + 1) + (A - 1) * c - g) / a0;
        a1 = 2 * ((A - 1) - (A + 1) * c) / a0;
        a2 = ((A + 1) - (A - 1) * c - g) / a0;
    }
    float step(float x) {
        const float y = b0 * x + s1;
        s1 = s2 + (b1 * x - a1 * y);
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// The chain in one pass; the flags are compile-time so the loop carries no
// branches.
template <bool deEssing, bool smoothing>
void runChain(std::span<float> samples, float sampleRate, float deEssAmount) {
    RumbleFilter rumble(sampleRate, rumbleCutoffHz, samples[0]);
    ShelfFilter shelf(sampleRate, deEssShelfHz, deEssing ? deEssAmount : 0);
    float first = samples[0];
    if constexpr (deEssing) first = shelf.step(first);
    SmoothingFilter smoother(sampleRate, smoothingCutoffHz, first);
    samples[0] = first;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        float x = rumble.step(samples[k]);
        if constexpr (deEssing) x = shelf.step(x);
        if constexpr (smoothing) x = smoother.step(x);
        samples[k] = x;
    }
}

}  // namespace

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    RumbleFilter filter(sampleRate, cutoffHz, samples[0]);
    for (std::size_t k = 1; k < samples.size(); ++k) samples[k] = filter.step(samples[k]);
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    SmoothingFilter filter(sampleRate, cutoffHz, samples[0]);
    for (std::size_t k = 1; k < samples.size(); ++k) samples[k] = filter.step(samples[k]);
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    ShelfFilter filter(sampleRate, cutoffHz, reductionDb);
    for (float& sample : samples) sample = filter.step(sample);
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    if (samples.size() < 2) return;
    // Zero, positive and NaN amounts all skip the de-esser.
    const bool deEssing = deEssAmount < 0 && samples.size() >= 3;
    if (deEssing) {
        smoothing ? runChain<true, true>(samples, sampleRate, deEssAmount)
                  : runChain<true, false>(samples, sampleRate, deEssAmount);
    } else {
        smoothing ? runChain<false, true>(samples, sampleRate, deEssAmount)
                  : runChain<false, false>(samples, sampleRate, deEssAmount);
    }
}

}  // namespace velora::AudioPostProcessor
