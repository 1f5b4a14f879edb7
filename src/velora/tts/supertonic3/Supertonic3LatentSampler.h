// The starting noise of the Supertonic vector estimator: Gaussian values over
// [batch][channels][frames] for the longest predicted duration, zero past each
// item's own length, and the matching frame mask.
//
//   auto sample = Supertonic3LatentSampler::sampleNoisyLatent({2.0f}, 44100, 512, 6, 24);
//   // sample.channels 144, sample.length 29
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace velora::Supertonic3LatentSampler {

// Uniform floats in [0, 1).
using UniformSource = std::function<float()>;

// Unseeded; safe to call from any thread (each thread draws from its own engine).
UniformSource systemUniformSource();

struct NoisyLatent {
    std::vector<float> noisyLatent;  // bsz x channels x length, row-major
    std::vector<float> latentMask;   // bsz x length
    std::int64_t bsz = 0;
    std::int64_t channels = 0;  // latentDim x chunkCompress
    std::int64_t length = 0;    // frames of the longest duration, rounded up
};

// Each value takes two draws (u1 then u2, u1 raised to 1e-4 at least):
// sqrt(-2 ln u1) cos(2 pi u2). A frame holds baseChunkSize x chunkCompress
// samples. Throws std::invalid_argument for a duration that is negative, not
// finite or has no sample count, and for sizes that do not fit memory
// indices (nothing is drawn then).
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim,
                              const UniformSource& rng = systemUniformSource());

// lengths.size() rows of maxLen values: 1 for the first min(length, maxLen), then 0.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

}  // namespace velora::Supertonic3LatentSampler
