// Reproducible standard normal noise for the StyleTTS2 style sampler: the
// same seed always gives the same values, so the same voice rendering.
// SplitMix64 feeds a Box-Muller transform (cosine branch, nothing cached).
//
//   StyleTTS2NoiseSource noise(seed);
//   auto initial = noise.nextGaussianArray(256);
#pragma once

#include <cstdint>
#include <vector>

namespace velora {

struct StyleTTS2NoiseSource {
    // Replaces a seed of 0, which would otherwise be a poor starting state.
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;
    static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

    explicit StyleTTS2NoiseSource(std::uint64_t seed) noexcept : state(seed == 0 ? zeroSeedReplacement : seed) {}

    // One value; advances `state` by two generator steps.
    float nextGaussian() noexcept;
    // `count` consecutive values; throws std::invalid_argument for a negative count.
    std::vector<float> nextGaussianArray(std::int64_t count);

    std::uint64_t state;
};

}  // namespace velora
