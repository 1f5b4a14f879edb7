// The arithmetic the StyleTTS2 synthesizer does on the CPU between its model
// stages: style blending, duration rounding, the hard token-to-frame
// alignment, its matrix product, a transpose and the one-frame HiFi-GAN
// shift. Tensors are flat row-major float arrays with their sizes passed
// alongside; a size that does not match the data throws
// std::invalid_argument instead of reading out of bounds.
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velora::StyleTTS2GlueOps {

// Whole frame counts per token from logits of shape [1, T, C]: the rounded
// (halves away from zero) sum of the C logistic values, at least 1. Throws
// StyleTTS2Error::invalidTensorShape for another rank, and
// StyleTTS2Error::inferenceFailed("duration_predictor", ...) for a
// non-finite sum.
std::vector<std::int64_t> roundDurations(const coreml::MLMultiArray& logits);

struct Alignment {
    std::vector<float> matrix;  // N x F, 1 where a token covers a frame
    std::int64_t totalFrames = 0;
};
// Durations must not be negative.
Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations);
// The frame count of `durations` (checked as above), and the same matrix
// written over `matrix`, which holds N x that count values: every value is
// set, so the memory may hold anything before.
std::int64_t alignmentFrames(const std::vector<std::int64_t>& durations);
void writeAlignmentMatrix(const std::vector<std::int64_t>& durations, std::int64_t totalFrames, std::span<float> matrix);

// features (C x N) times alignment (N x F): C x F.
std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                 const std::vector<float>& alignment, std::int64_t totalFrames);
// The same written over `out` (C x F values, all set).
void matmulAlignedInto(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                       std::span<const float> alignment, std::int64_t totalFrames, std::span<float> out);

// x (rows x cols) to cols x rows.
std::vector<float> transposeLast2D(const std::vector<float>& x, std::int64_t rows, std::int64_t cols);
// The same written over `out` (cols x rows values, all set).
void transposeLast2DInto(std::span<const float> x, std::int64_t rows, std::int64_t cols, std::span<float> out);

// Delays every channel by one frame: the first frame repeats, the last drops.
std::vector<float> hifiganShift(const std::vector<float>& x, std::int64_t channels, std::int64_t frames);
// The same shift done in place.
void hifiganShiftInPlace(std::span<float> x, std::int64_t channels, std::int64_t frames);

struct BlendedStyle {
    std::vector<float> ref128;  // acoustic
    std::vector<float> s128;    // prosody
};
// Both inputs hold 256 values; alpha weighs the predicted acoustic half,
// beta the predicted prosody half.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha,
                        float beta);

}  // namespace velora::StyleTTS2GlueOps
