/*
 * Pins the random numbers and the noise levels that the StyleTTS2 sampler starts from. The noise
 * source must give the same Gaussian sequence for a given seed, whether values are drawn singly or
 * in arrays, and its public state shows how far it has moved. The schedule is a pure function of
 * step count, range and rho, and it ends with an added zero.
 */
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2DiffusionSchedule.h"
#include "velora/tts/styletts2/StyleTTS2NoiseSource.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace velora {
namespace {

TEST(StyleTTS2NoiseSource, SeedOneGivesTheKnownFirstValues) {
    StyleTTS2NoiseSource source(1);
    EXPECT_NEAR(source.nextGaussian(), -0.0282497f, 1e-6f);
    EXPECT_NEAR(source.nextGaussian(), -0.227920f, 1e-6f);
    EXPECT_NEAR(source.nextGaussian(), 0.103091f, 1e-6f);
}

TEST(StyleTTS2NoiseSource, SeedZeroIsReplacedByTheFixedSeed) {
    StyleTTS2NoiseSource zero(0);
    StyleTTS2NoiseSource fixed(0xDEADBEEFCAFEBABEull);
    // The same number as the hexadecimal seed above, in decimal; the replacement happens in the
    // constructor, before any value is drawn.
    EXPECT_EQ(zero.state, 16045690984503098046ull);
    const auto a = zero.nextGaussianArray(3);
    EXPECT_EQ(a, fixed.nextGaussianArray(3));
    EXPECT_NEAR(a[0], -0.538383f, 1e-6f);
    EXPECT_NEAR(a[1], 0.871572f, 1e-6f);
    EXPECT_NEAR(a[2], -0.178760f, 1e-6f);
}

TEST(StyleTTS2NoiseSource, ArraysContinueTheSameSequenceAndStateAdvancesTwoStepsPerValue) {
    StyleTTS2NoiseSource split(42);
    auto first = split.nextGaussianArray(256);
    const auto rest = split.nextGaussianArray(1024);
    first.insert(first.end(), rest.begin(), rest.end());
    StyleTTS2NoiseSource whole(42);
    EXPECT_EQ(first, whole.nextGaussianArray(1280));
    // Each value takes two steps of the state, so 256 + 1024 = 1280 values add 2560 times the
    // increment, wrapping modulo 2^64.
    EXPECT_EQ(split.state, 42ull + 2ull * 1280ull * StyleTTS2NoiseSource::golden);

    StyleTTS2NoiseSource wrapping(0);
    wrapping.nextGaussianArray(7);
    EXPECT_EQ(wrapping.state, 0xDEADBEEFCAFEBABEull + 14ull * StyleTTS2NoiseSource::golden);
    EXPECT_TRUE(StyleTTS2NoiseSource(5).nextGaussianArray(0).empty());
}

TEST(StyleTTS2NoiseSource, NegativeCountIsRejectedWithoutAdvancing) {
    StyleTTS2NoiseSource source(9);
    EXPECT_THROW(source.nextGaussianArray(-1), std::invalid_argument);
    // The count must be checked before the state moves, so a refused call leaves the sequence
    // where it was.
    EXPECT_EQ(source.state, 9u);
}

TEST(StyleTTS2DiffusionSchedule, KarrasSigmasFallFromMaxToMinThenZero) {
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(
        StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin, StyleTTS2Constants::sigmaMax,
        StyleTTS2Constants::rhoSchedule);
    const std::vector<double> expected = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), expected.size());
    // The tolerance is relative because the levels span several orders of magnitude; for the last
    // entry it is 0, which demands an exact zero.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5) << i;
    EXPECT_EQ(sigmas.back(), 0.0);

    // Two is the smallest accepted count: it yields just the maximum and the minimum, then the
    // zero, so n steps give n + 1 levels.
    const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.5, 2.0, 7.0);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NEAR(two[0], 2.0, 1e-12);
    EXPECT_NEAR(two[1], 0.5, 1e-12);
    EXPECT_EQ(two[2], 0.0);
}

TEST(StyleTTS2DiffusionSchedule, FewerThanTwoStepsAreRejected) {
    for (int steps : {1, 0, -3}) {
        EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(steps, 0.0001, 3.0, 9.0), std::invalid_argument)
            << steps;
    }
}

}  // namespace
}  // namespace velora
