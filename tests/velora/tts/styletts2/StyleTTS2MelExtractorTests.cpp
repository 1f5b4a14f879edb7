/*
 * Checks the mel extractor piece by piece and then as a whole. Frame counts, the value for
 * silence, the window, the filterbank and the reflect padding are compared with hand-worked
 * numbers. The full path is then compared with a slow direct Fourier transform that reuses the
 * extractor's own window and filterbank, so it tests the framing, transform and layout, while the
 * separate shape test covers those tables. A pure tone finally confirms that 24 kHz audio is read
 * on a 16 kHz filter scale.
 */
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2MelExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace velora {
namespace {

namespace melc = StyleTTS2Constants;

// The tests use literal sizes (2048, 1200, 300, 80), so changing one of these constants makes them
// fail until the numbers are worked out again.
StyleTTS2MelExtractor makeMelExtractorForTest() {
    return StyleTTS2MelExtractor(melc::melNFFT, melc::melWinLength, melc::melHopLength, melc::melNMels,
                                 melc::melFilterSampleRate, melc::melLogMean, melc::melLogStd, melc::melLogEpsilon);
}

TEST(StyleTTS2MelExtractor, FrameCountsFollowTheHop) {
    auto extractor = makeMelExtractorForTest();
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // The count is samples / 300 rounded down, plus one: 299 gives 1, 300 gives 2, 24000 gives 81.
    // Empty audio still yields one frame.
    for (const auto& c : std::vector<Case>{{0, 1}, {1, 1}, {299, 1}, {300, 2}, {24000, 81}, {72000, 241}}) {
        const auto result = extractor.compute(std::vector<float>(c.samples, 0.0f));
        EXPECT_EQ(result.frames, c.frames) << c.samples;
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(80 * c.frames)) << c.samples;
    }
}

TEST(StyleTTS2MelExtractor, SilenceGivesTheNormalisedFloorEverywhere) {
    auto extractor = makeMelExtractorForTest();
    // With zero energy only the epsilon is left in the logarithm: ln(1e-5) = -11.5129, plus 4 is
    // -7.5129, divided by 4 is -1.8782. The 4s are the negated log mean and the log deviation.
    const float floor = (std::log(1e-5f) + 4.0f) / 4.0f;
    EXPECT_NEAR(floor, -1.878231f, 1e-6f);
    for (std::size_t samples : {std::size_t{0}, std::size_t{24000}}) {
        const auto result = extractor.compute(std::vector<float>(samples, 0.0f));
        for (float value : result.mel) ASSERT_NEAR(value, floor, 1e-6f) << samples;
    }
}

TEST(StyleTTS2MelExtractor, WindowAndFilterbankShapes) {
    // The 1200 window samples sit in the middle of 2048, starting at (2048 - 1200) / 2 = 424 and
    // ending at 1623. The window is periodic: its first sample is zero, its peak is at 424 + 600 =
    // 1024, and its last sample is still above zero.
    const auto window = StyleTTS2MelExtractor::hannWindowPadded(1200, 2048);
    ASSERT_EQ(window.size(), 2048u);
    EXPECT_EQ(window[423], 0.0f);
    EXPECT_EQ(window[424], 0.0f);
    EXPECT_NEAR(window[1024], 1.0f, 1e-6f);
    EXPECT_GT(window[1623], 0.0f);
    EXPECT_EQ(window[1624], 0.0f);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_EQ(window[2047], 0.0f);
    // A window longer than the transform cannot be padded and is refused.
    EXPECT_THROW(StyleTTS2MelExtractor::hannWindowPadded(2049, 2048), std::invalid_argument);

    const auto bank = StyleTTS2MelExtractor::htkMelFilterbank(80, 2048, 16000.0f, 0.0f, 8000.0f);
    // Stored row by row, one band after another, each with 2048 / 2 + 1 = 1025 bins.
    ASSERT_EQ(bank.size(), 80u * 1025u);
    for (int b = 0; b < 80; ++b) {
        const auto row = bank.begin() + b * 1025;
        EXPECT_EQ(row[0], 0.0f) << b;
        const float peak = *std::max_element(row, row + 1025);
        EXPECT_GT(peak, 0.0f) << b;
        // Triangles peak at no more than one; they are not scaled by their width.
        EXPECT_LE(peak, 1.0f) << b;
        EXPECT_GE(*std::min_element(row, row + 1025), 0.0f) << b;
    }
    // Band 0 rises from 0 Hz to about 22.1 Hz (bins are 7.8125 Hz apart).
    EXPECT_NEAR(bank[1], 7.8125f / 22.1f, 0.01f);
    EXPECT_NEAR(bank[2], 15.625f / 22.1f, 0.01f);
    EXPECT_EQ(bank[1024 + 0], 0.0f);  // band 0 ends long before the top bin
}

TEST(StyleTTS2MelExtractor, ReflectPadMirrorsWithoutRepeatingEdges) {
    struct Case {
        std::vector<float> x;
        std::size_t pad;
        std::vector<float> padded;
    };
    // With a pad of 2, {1, 2, 3, 4} gains 3, 2 in front and 3, 2 behind, so the edge values 1 and
    // 4 are not doubled. Empty input turns into zeros of twice the pad length.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, 2, {3, 2, 1, 2, 3, 4, 3, 2}},
        {{1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        {{}, 2, {0, 0, 0, 0}},
        {{1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},  // shorter than the pad: clamped, not reflected twice
        {{5}, 2, {5, 5, 5, 5, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(c.x, c.pad), c.padded) << c.pad;
}

// One frame's mel values by a plain double-precision transform of the
// windowed, reflect-padded samples, for comparison.
std::vector<double> melFrameByDirectTransform(const std::vector<float>& audio, std::int64_t frame,
                                              const StyleTTS2MelExtractor& extractor) {
    // Padding by half the transform centres frame f on sample 300 x f of the original audio.
    const auto padded = StyleTTS2MelExtractor::reflectPad(audio, 1024);
    const auto& window = extractor.window();
    std::vector<double> power(1025);
    for (int k = 0; k < 1025; ++k) {
        double re = 0, im = 0;
        // Costs about 2.1 million steps per frame (1025 x 2048), which is why the comparison below
        // samples only three frames.
        for (int n = 0; n < 2048; ++n) {
            const double x = padded[static_cast<std::size_t>(frame * 300 + n)] * window[static_cast<std::size_t>(n)];
            const double angle = -2.0 * std::numbers::pi * k * n / 2048.0;
            re += x * std::cos(angle);
            im += x * std::sin(angle);
        }
        power[static_cast<std::size_t>(k)] = re * re + im * im;
    }
    std::vector<double> mel(80);
    const auto& bank = extractor.melFilterbankFlat();
    for (int b = 0; b < 80; ++b) {
        double energy = 0;
        for (int k = 0; k < 1025; ++k) energy += bank[static_cast<std::size_t>(b * 1025 + k)] * power[static_cast<std::size_t>(k)];
        mel[static_cast<std::size_t>(b)] = (std::log(1e-5 + energy) + 4.0) / 4.0;
    }
    return mel;
}

TEST(StyleTTS2MelExtractor, MatchesADirectTransformBandMajor) {
    auto extractor = makeMelExtractorForTest();
    // The fixed seed makes the noise repeatable from run to run.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> audio(3000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 24000.0f) +
                   0.1f * noise(generator);
    }
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 11);
    // Frames 0 and 10 reach into the reflected padding at either end. Frame 4 is centred on sample
    // 1200 and spans 176 to 2223, wholly inside the 3000 samples.
    for (std::int64_t frame : {std::int64_t{0}, std::int64_t{4}, std::int64_t{10}}) {
        const auto expected = melFrameByDirectTransform(audio, frame, extractor);
        for (int b = 0; b < 80; ++b) {
            // The result is band-major: all frames of band 0 come first, then those of band 1. The
            // tolerance allows for single-precision arithmetic in the extractor.
            EXPECT_NEAR(result.mel[static_cast<std::size_t>(b * result.frames + frame)], expected[static_cast<std::size_t>(b)], 2e-3)
                << "band " << b << " frame " << frame;
        }
    }
}

TEST(StyleTTS2MelExtractor, ToneLandsInTheBandOfItsBinOnTheSixteenKilohertzScale) {
    auto extractor = makeMelExtractorForTest();
    // Exactly on bin 85 of the transform: 996.09 Hz in 24 kHz audio, which the
    // 16 kHz filterbank reads as 664 Hz.
    const float frequency = 85.0f * 24000.0f / 2048.0f;
    std::vector<float> audio(24000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.5f * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 24000.0);
    }
    const auto result = extractor.compute(audio);
    // Centred on sample 12000, far from both ends, so the padding has no influence.
    const std::int64_t frame = 40;
    int loudest = 0;
    for (int b = 1; b < 80; ++b) {
        if (result.mel[static_cast<std::size_t>(b * result.frames + frame)] >
            result.mel[static_cast<std::size_t>(loudest * result.frames + frame)]) {
            loudest = b;
        }
    }
    const auto& bank = extractor.melFilterbankFlat();
    // Neighbouring triangles share a bin, so the loudest band should be the one that gives bin 85
    // more than half weight.
    EXPECT_GT(bank[static_cast<std::size_t>(loudest * 1025 + 85)], 0.5f) << "loudest band " << loudest;
    EXPECT_GT(result.mel[static_cast<std::size_t>(loudest * result.frames + frame)], 1.0f);
}

}  // namespace
}  // namespace velora
