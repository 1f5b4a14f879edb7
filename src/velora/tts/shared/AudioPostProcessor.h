// Small filters that clean synthesised speech in place: a one-pole high-pass
// against rumble, a one-pole low-pass against harsh highs and a high-shelf
// de-esser. All arithmetic is 32-bit; every call starts with fresh filter
// memory and allocates nothing. Rates and cut-offs are in hertz and must be
// positive and finite.
#pragma once

#include <span>

namespace velora::AudioPostProcessor {

// First-order high-pass; the first sample keeps its value. Fewer than two
// samples are left as they are.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);

// First-order low-pass; the first sample keeps its value. Fewer than two
// samples are left as they are.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

// High-shelf biquad: unity gain at 0 Hz, `reductionDb` at half the sample
// rate (negative cuts). Fewer than three samples are left as they are.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

// The engines' output chain: rumble removal at 80 Hz; de-essing at 6000 Hz by
// `deEssAmount` dB only when that is negative; a low-pass at 10000 Hz only
// when `smoothing`. One pass over the buffer, sample for sample the same as
// calling the filters in turn.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

}  // namespace velora::AudioPostProcessor
