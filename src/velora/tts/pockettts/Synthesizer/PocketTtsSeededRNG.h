// The generator of a PocketTTS synthesis: xoshiro256** seeded through
// SplitMix64, so a seed reproduces the noise of every frame. One generation
// run owns one generator and passes it by reference.
//
//   PocketTtsSynthesizer::SeededRNG rng(7);
//   float u = rng.nextUnitFloat();   // [0, 1], 24-bit resolution
#pragma once

#include <array>
#include <cstdint>

namespace velora::PocketTtsSynthesizer {

class SeededRNG {
public:
    // The four words are the first four SplitMix64 outputs from `seed`.
    explicit SeededRNG(std::uint64_t seed) noexcept;

    std::uint64_t next() noexcept;
    // An integer uniform on [0, bound) by the unbiased multiply-and-reject draw
    // over the low 32 bits of next(); `bound` is at least 1 and at most 2^32.
    std::uint32_t nextBounded(std::uint64_t bound) noexcept;
    // r / 2^24 for r uniform on [0, 2^24]: both ends included.
    float nextUnitFloat() noexcept;

    const std::array<std::uint64_t, 4>& state() const noexcept { return state_; }

private:
    std::array<std::uint64_t, 4> state_;
};

}  // namespace velora::PocketTtsSynthesizer
