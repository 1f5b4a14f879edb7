/*
 * Expands one 64-bit seed into four state words and draws raw words, bounded integers and unit
 * floats from them, each kind built on the one before, so the results depend on the seed and the
 * order of calls.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsSeededRNG.h"

#include <bit>

namespace velora::PocketTtsSynthesizer {

namespace {

constexpr std::uint64_t splitMixIncrement = 0x9E3779B97F4A7C15ULL;

constexpr std::uint64_t splitMix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// 2^24 + 1 values: 0 ... 2^24.
constexpr std::uint64_t unitFloatSteps = (1ULL << 24) + 1;

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) noexcept {
    for (std::uint64_t i = 0; i < 4; ++i) state_[i] = splitMix(seed + (i + 1) * splitMixIncrement);
}

std::uint64_t SeededRNG::next() noexcept {
    auto& s = state_;
    const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::nextBounded(std::uint64_t bound) noexcept {
    auto draw = [&] { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound; };
    std::uint64_t m = draw();
    // A low half of at least `bound` already exceeds the threshold, so the division is skipped.
    if (static_cast<std::uint32_t>(m) < bound) {
        // This is 2^32 mod `bound`; redrawing below it removes the bias. For 2^24 + 1 it is
        // 16776961.
        const std::uint64_t threshold = ((1ULL << 32) - bound) % bound;
        while (static_cast<std::uint32_t>(m) < threshold) m = draw();
    }
    return static_cast<std::uint32_t>(m >> 32);
}

float SeededRNG::nextUnitFloat() noexcept {
    // Integers up to 2^24 are exact in a float, so nothing rounds here.
    return static_cast<float>(nextBounded(unitFloatSteps)) * 0x1p-24f;
}

}  // namespace velora::PocketTtsSynthesizer
