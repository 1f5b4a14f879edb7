/*
 * Draws normally distributed floats from a 64-bit counter. Each draw scrambles two successive
 * counter values, maps them to [0, 1) and combines them into one result. All that carries over
 * between draws is `state`, so an array of n values equals n single draws.
 */
#include "velora/tts/styletts2/StyleTTS2NoiseSource.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

constexpr double smallestNormal = 2.2250738585072014e-308;
constexpr double twoPi = 6.283185307179586;

std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
// never 1.
double unitInterval(std::uint64_t z) noexcept { return static_cast<double>(z >> 11) * 0x1.0p-53; }

}  // namespace

float StyleTTS2NoiseSource::nextGaussian() noexcept {
    const std::uint64_t s = state;
    // Unsigned arithmetic wraps around by definition, so the counter needs no overflow check.
    state = s + 2 * golden;
    const double u1 = unitInterval(mix(s + golden));
    const double u2 = unitInterval(mix(s + 2 * golden));
    // A zero would make the logarithm infinite or the angle exactly zero.
    const double r = std::sqrt(-2.0 * std::log(u1 == 0.0 ? smallestNormal : u1));
    const double theta = (u2 == 0.0 ? smallestNormal : u2) * twoPi;
    return static_cast<float>(r * std::cos(theta));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::int64_t count) {
    if (count < 0) {
        throw std::invalid_argument("StyleTTS2NoiseSource::nextGaussianArray: negative count " +
                                    std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto& value : values) value = nextGaussian();
    return values;
}

}  // namespace velora
