/*
 * Checks the mel features LuxTTS takes from 24 kHz audio: the number of frames for a given length,
 * the floor for silence, the shapes of the window and filterbank, and the value for a known sine.
 * The last test recomputes one band from the filterbank itself, so it relies on the row layout
 * that the shape test checks.
 */
#include "velora/tts/luxtts/LuxTtsMelExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace velora {
namespace {

std::vector<float> luxMelSine(std::size_t count, double hertz, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hertz * static_cast<double>(i) / 24000.0));
    }
    return samples;
}

TEST(LuxTtsMelExtractorTests, FrameCountsFollowTheHalfHopRule) {
    struct Case {
        std::size_t samples;
        std::size_t frames;
    };
    LuxTtsMelExtractor extractor;
    // 200 samples reflect-pad with clamped indices: the sanitizer sees any read outside the signal.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{127, 0}, Case{128, 1}, Case{200, 1}, Case{383, 1},
                         Case{384, 2}, Case{24000, 94}, Case{120000, 469}}) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(c.samples), c.frames) << c.samples;
        const auto frames = extractor.extract(luxMelSine(c.samples, 440.0, 0.5F));
        ASSERT_EQ(frames.size(), c.frames) << c.samples;
        for (const auto& frame : frames) {
            ASSERT_EQ(frame.size(), 100u);
            for (const float value : frame) ASSERT_TRUE(std::isfinite(value)) << c.samples;
        }
    }
}

TEST(LuxTtsMelExtractorTests, SilenceSitsOnTheLogFloor) {
    LuxTtsMelExtractor extractor;
    const auto frames = extractor.extract(std::vector<float>(24000, 0.0F));
    ASSERT_EQ(frames.size(), 94u);
    for (const auto& frame : frames) {
        // The natural logarithm of 1e-7: magnitudes are clamped there before the logarithm, which
        // would otherwise be minus infinity for silence.
        for (const float value : frame) EXPECT_NEAR(value, -16.118095F, 1e-5F);
    }
}

TEST(LuxTtsMelExtractorTests, WindowAndFilterbankHaveTheirShapes) {
    const auto& window = LuxTtsMelExtractor::hannWindow();
    ASSERT_EQ(window.size(), 1024u);
    EXPECT_EQ(window[0], 0.0F);
    EXPECT_NEAR(window[512], 1.0F, 1e-6F);
    EXPECT_GT(window[1023], 0.0F) << "periodic: the window does not return to 0";
    // Exact equality on purpose: the formula has to be evaluated in float with this constant, and
    // double precision could differ in the last bit.
    EXPECT_EQ(window[1], 0.5F * (1.0F - std::cos(1.0F * 6.283185F / 1024.0F)));

    const auto& filterbank = LuxTtsMelExtractor::melFilterbank();
    // 100 bands by 513 bins, one band after another; 513 is 1024 / 2 + 1, the bins of a real
    // transform.
    ASSERT_EQ(filterbank.size(), 100u * 513u);
    for (int m = 0; m < 100; ++m) {
        const float* row = filterbank.data() + m * 513;
        EXPECT_EQ(row[0], 0.0F) << "band " << m;
        float peak = 0.0F;
        int peakBin = 0;
        for (int k = 0; k < 513; ++k) {
            ASSERT_GE(row[k], 0.0F);
            if (row[k] > peak) {
                peak = row[k];
                peakBin = k;
            }
        }
        EXPECT_GT(peak, 0.0F) << "band " << m;
        EXPECT_LE(peak, 1.0F) << "band " << m;
        if (m > 0) {
            const float* previous = filterbank.data() + (m - 1) * 513;
            int previousPeak = 0;
            for (int k = 0; k < 513; ++k) {
                if (previous[k] > previous[previousPeak]) previousPeak = k;
            }
            // Equality is allowed because the narrow low bands may peak in the same bin.
            EXPECT_GE(peakBin, previousPeak) << "bands ascend in frequency";
        }
    }
}

TEST(LuxTtsMelExtractorTests, SineEnergyIsTheWindowedMagnitudeThroughTheFilterbank) {
    // 937.5 Hz is exactly bin 40: a Hann-windowed unit sine gives magnitude
    // 256 there and 128 in the two neighbouring bins, nothing elsewhere.
    LuxTtsMelExtractor extractor;
    // Bins are 24000 / 1024 = 23.4375 Hz apart, and 40 of them make 937.5 Hz. Frame 47 lies
    // mid-signal, so its window touches no padding.
    const auto frames = extractor.extract(luxMelSine(24000, 937.5, 1.0F));
    ASSERT_EQ(frames.size(), 94u);
    const auto& filterbank = LuxTtsMelExtractor::melFilterbank();
    int loudest = 0;
    for (int m = 0; m < 100; ++m) {
        if (frames[47][static_cast<std::size_t>(m)] > frames[47][static_cast<std::size_t>(loudest)]) loudest = m;
    }
    const float* row = filterbank.data() + loudest * 513;
    // Uses magnitudes, not their squares: a power spectrum would give a different sum. 256 is half
    // the window's sum of 512, and the Hann window puts half of that in each neighbour.
    const double expected = 256.0 * row[40] + 128.0 * (row[39] + row[41]);
    EXPECT_NEAR(frames[47][static_cast<std::size_t>(loudest)], std::log(expected), 1e-3);
    EXPECT_GT(row[40], 0.0F);
    // A band far from 937.5 Hz only sees leakage.
    EXPECT_LT(frames[47][90], frames[47][static_cast<std::size_t>(loudest)] - 10.0F);
}

}  // namespace
}  // namespace velora
