// The random generator of the Chatterbox and NeuTTS engines: SplitMix64, so a
// seed reproduces a synthesis draw for draw.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace velora {

struct SplitMix64 {
    std::uint64_t state = 0;

    explicit SplitMix64(std::uint64_t seed) noexcept : state(seed) {}

    std::uint64_t next() noexcept {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1) from the top 53 bits of one draw.
    double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // A standard normal value from two draws (Box-Muller), in double precision.
    float gaussian() noexcept {
        const double u1 = uniform();
        const double u2 = uniform();
        return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) *
                                  std::cos(2.0 * std::numbers::pi * u2));
    }
};

}  // namespace velora
