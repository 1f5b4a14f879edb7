/*
 * Checks the features the encoder is fed: a mel array of fixed size for each window size,
 * normalised per band over the frames that hold real audio, and the count of those frames. Seeded
 * noise makes the input repeatable, and expected values are worked out from the plain spectrogram.
 * Other tests reuse one extractor over many windows to show that its kept buffers leak nothing
 * from one result into another, and feed it silence and sizes it must refuse.
 */
#include "velora/asr/parakeet/unified/UnifiedMelExtractor.h"

#include "support/coreml_models/ScriptedModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using velora::UnifiedMelExtractor;

// At a hop of 160 this gives 240000 / 160 + 1 = 1501 frames.
constexpr std::int64_t melOfflineWindow = 240000;

// Uniform white noise in [-0.5, 0.5) from a fixed linear congruential sequence.
std::vector<float> melNoise(std::size_t count, std::size_t audible) {
    // Samples past `audible` stay 0, like the unfilled rest of a window.
    std::vector<float> samples(count, 0.0f);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < audible; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform. A
        // shorter request yields the same leading samples as a longer one.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. Dividing them by 2^24 gives [0, 1), which is then
        // shifted down by a half.
        samples[i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return samples;
}

float melAt(const coreml::MLMultiArray& mel, std::int64_t band, std::int64_t frame) {
    // Bands are rows and frames are columns: band 2, frame 5 of 1501 is element 2 × 1501 + 5 =
    // 3007.
    return mel.data<float>()[band * mel.shape()[2] + frame];
}

// Whether every value of frames from ..< to of every band is exactly 0.
bool melFramesZero(const coreml::MLMultiArray& mel, std::int64_t from, std::int64_t to) {
    for (std::int64_t m = 0; m < mel.shape()[1]; ++m) {
        for (std::int64_t f = from; f < to; ++f) {
            // NaN is unequal to 0 as well, so it makes the result false. An empty frame range
            // gives true.
            if (melAt(mel, m, f) != 0.0f) return false;
        }
    }
    return true;
}

TEST(UnifiedMelExtractor, EveryWindowSizeGetsItsFrameCountAndShapes) {
    // The frame count is samples / 160 + 1, for example 122880 / 160 + 1 = 769.
    const std::pair<std::int64_t, std::int64_t> rows[] = {
        {240000, 1501}, {122880, 769}, {107520, 673}, {94720, 593}, {99840, 625}};
    for (const auto& [windowSamples, totalFrames] : rows) {
        SCOPED_TRACE(windowSamples);
        const UnifiedMelExtractor extractor(128, windowSamples);
        EXPECT_EQ(extractor.totalFrames(), totalFrames);
        EXPECT_EQ(extractor.hopLength(), 160);
        EXPECT_EQ(extractor.nMels(), 128);
        const std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
        // No valid samples still give arrays of full size, since the shape depends on the window
        // and not on the audio in it.
        const auto features = extractor.features(window, 0);
        EXPECT_EQ(features.mel->shape(), (std::vector<std::int64_t>{1, 128, totalFrames}));
        EXPECT_EQ(features.mel->dataType(), coreml::MLMultiArrayDataType::float32);
        EXPECT_EQ(features.length->shape(), (std::vector<std::int64_t>{1}));
        EXPECT_EQ(features.length->dataType(), coreml::MLMultiArrayDataType::int32);
    }
}

TEST(UnifiedMelExtractor, NoiseIsNormalisedPerBandOverTheValidFramesOnly) {
    const UnifiedMelExtractor extractor(128, melOfflineWindow);
    const auto window = melNoise(melOfflineWindow, 239360);
    const auto features = extractor.features(window, 239360);
    // 239360 / 160 = 1496 valid frames, which leaves the last 5 of the 1501 to be zeroed.
    ASSERT_EQ(features.length->value(0), 1496);
    const auto& mel = *features.mel;
    ASSERT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 1501}));
    EXPECT_TRUE(melFramesZero(mel, 1496, 1501));

    // The same engine settings, normalised here in double, fix the layout:
    // element (0, m, f) is band m of frame f.
    auto reference = velora::AudioMelSpectrogram::makeDefault();
    // This array runs frame by frame, so band m of frame f is at f × 128 + m, the transpose of
    // what melAt() reads.
    const auto flat = reference.computeFlatTransposed(window, 0.0f, velora::AudioMelSpectrogram::PaddingMode::center, 1501);
    for (std::int64_t m = 0; m < 128; ++m) {
        double sum = 0, squares = 0, refSum = 0, refSquares = 0;
        for (std::int64_t f = 0; f < 1496; ++f) {
            sum += melAt(mel, m, f);
            refSum += flat.mel[f * 128 + m];
        }
        const double mean = sum / 1496, refMean = refSum / 1496;
        for (std::int64_t f = 0; f < 1496; ++f) {
            squares += std::pow(melAt(mel, m, f) - mean, 2);
            refSquares += std::pow(flat.mel[f * 128 + m] - refMean, 2);
        }
        EXPECT_NEAR(mean, 0.0, 1e-3) << "band " << m;
        // The deviation is the sample one, divided by n − 1 = 1495. Dividing by 1496 would be a
        // different normalisation.
        EXPECT_NEAR(std::sqrt(squares / 1495), 1.0, 1e-3) << "band " << m;
        // The small addend keeps the divisor above zero for a band that does not vary.
        const double refStd = std::sqrt(refSquares / 1495) + 1e-5;
        // The first, a middle and the last valid frame. The tolerance allows for this reference
        // being computed in double.
        for (std::int64_t f : {0, 700, 1495}) {
            EXPECT_NEAR(melAt(mel, m, f), (flat.mel[f * 128 + m] - refMean) / refStd, 1e-3) << m << ", " << f;
        }
    }
}

TEST(UnifiedMelExtractor, ValidFramesFollowTheRealSamples) {
    const UnifiedMelExtractor extractor(128, melOfflineWindow);
    struct Row {
        std::int64_t validCount;
        std::int32_t length;
        bool allZero;
    };
    // Valid frames are whole hops, so 100 samples give none and a full window gives 1500, not
    // 1501. A single valid frame equals its own mean and so comes out as zeros, although it does
    // count.
    const Row rows[] = {{0, 0, true}, {100, 0, true}, {160, 1, true}, {240000, 1500, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.validCount);
        const auto window = melNoise(melOfflineWindow, static_cast<std::size_t>(row.validCount));
        const auto features = extractor.features(window, row.validCount);
        EXPECT_EQ(features.length->value(0), row.length);
        const auto& mel = *features.mel;
        EXPECT_EQ(melFramesZero(mel, 0, 1501), row.allZero);
        EXPECT_TRUE(melFramesZero(mel, row.length, 1501));
        // With one frame, n − 1 is 0, a case where a plain sample deviation would be NaN.
        for (std::int64_t i = 0; i < mel.count(); ++i) ASSERT_TRUE(std::isfinite(mel.value(i)));
    }
}

// Partly filled windows, as a stream starts with: the valid frames come out
// exactly as from the spectrogram of the whole window, normalised in the
// documented way (double sums, float steps), whatever the audio after them.
TEST(UnifiedMelExtractor, PartlyFilledWindowsMatchTheWholeWindowsSpectrogram) {
    const UnifiedMelExtractor extractor(128, melOfflineWindow);
    // A second extractor supplies the reference spectrogram, so the two computations share no
    // working buffers.
    const UnifiedMelExtractor reference(128, melOfflineWindow);
    // Real samples ending on a hop, between hops, one past a frame's reach, and nearly the whole window.
    for (const std::int64_t validCount : {16640, 16900, 60123, 239999}) {
        SCOPED_TRACE(validCount);
        const auto window = melNoise(melOfflineWindow, static_cast<std::size_t>(validCount));
        const auto features = extractor.features(window, validCount);
        // Rounds down: 16640 samples give 104 frames, 16900 give 105, 60123 give 375 and 239999
        // give 1499.
        const std::int64_t frames = validCount / 160;
        ASSERT_EQ(features.length->value(0), frames);
        const auto flat = reference.mel()->computeFlatTransposed(
            window, 0.0f, velora::AudioMelSpectrogram::PaddingMode::center, 1501);
        for (std::int64_t m = 0; m < 128; ++m) {
            double sum = 0, squares = 0;
            for (std::int64_t f = 0; f < frames; ++f) sum += flat.mel[f * 128 + m];
            const double mean = sum / double(frames);
            for (std::int64_t f = 0; f < frames; ++f) {
                const double difference = flat.mel[f * 128 + m] - mean;
                squares += difference * difference;
            }
            // The comparison below is exact, so the rounding steps count: sums stay in double,
            // mean and deviation are narrowed to float, and only then come the addend, the
            // subtraction and the division. Another order could differ in the last bit.
            const auto meanValue = static_cast<float>(mean);
            const float deviation = static_cast<float>(std::sqrt(squares / double(frames - 1))) + 0.00001f;
            for (std::int64_t f = 0; f < frames; ++f) {
                ASSERT_EQ(melAt(*features.mel, m, f), (flat.mel[f * 128 + m] - meanValue) / deviation)
                    << "band " << m << ", frame " << f;
            }
        }
        EXPECT_TRUE(melFramesZero(*features.mel, frames, 1501));
    }
}

// One extractor over a stream of windows keeps its buffers: each result must
// be what a fresh extractor gives, from the whole window and from the audio
// alone, and a result the caller still holds must never change afterwards.
TEST(UnifiedMelExtractor, KeptBuffersGiveEveryWindowAFreshExtractorsFeatures) {
    const UnifiedMelExtractor extractor(128, melOfflineWindow);
    // Copies the numbers out, so that a later overwrite of the array can be noticed.
    const auto values = [](const coreml::MLMultiArray& mel) {
        return std::vector<float>(mel.data<float>(), mel.data<float>() + mel.count());
    };
    // A full window of noise leaves as much as possible in the kept buffers before the shorter
    // windows follow.
    const auto held = extractor.features(melNoise(melOfflineWindow, melOfflineWindow), melOfflineWindow);
    const auto heldValues = values(*held.mel);
    // The lengths go up and down on purpose: after 240000, a count of 16900 would reveal stale
    // frames, and 0 and 159 both have to give no valid frame at all.
    for (const std::int64_t validCount : {240000, 16900, 0, 60123, 159, 239999, 16640}) {
        SCOPED_TRACE(validCount);
        const auto window = melNoise(melOfflineWindow, static_cast<std::size_t>(validCount));
        // A new extractor for each count has no earlier window to remember, which makes it the
        // measure for the shared one.
        const auto expected = UnifiedMelExtractor(128, melOfflineWindow).features(window, validCount);
        const auto fromWindow = extractor.features(window, validCount);
        EXPECT_EQ(values(*fromWindow.mel), values(*expected.mel));
        EXPECT_EQ(fromWindow.length->value(0), expected.length->value(0));
        // The last result is still held here, so this one goes to other memory.
        const auto fromAudio = extractor.features(std::span(window).first(static_cast<std::size_t>(validCount)));
        // Reusing the memory of a result the caller still holds would change that result, so the
        // two arrays must be distinct.
        EXPECT_NE(fromAudio.mel.get(), fromWindow.mel.get());
        EXPECT_EQ(values(*fromAudio.mel), values(*expected.mel));
        EXPECT_EQ(fromAudio.length->value(0), expected.length->value(0));
    }
    EXPECT_EQ(values(*held.mel), heldValues);
    // The form that takes audio alone accepts anything up to the window length, but not one sample
    // more.
    EXPECT_THROW(extractor.features(std::vector<float>(melOfflineWindow + 1, 0.1f)), std::invalid_argument);
}

TEST(UnifiedMelExtractor, SilenceGivesZerosNotNaN) {
    const UnifiedMelExtractor extractor(128, 94720);
    const std::vector<float> silence(94720, 0.0f);
    const auto features = extractor.features(silence, 94720);
    // 94720 / 160 = 592 frames count as valid even though they are silent: the length follows the
    // sample count, not the content.
    EXPECT_EQ(features.length->value(0), 592);
    // Each band is constant, so value minus mean is 0 and the deviation is 0 too. The small addend
    // turns 0 / 0 into 0.
    EXPECT_TRUE(melFramesZero(*features.mel, 0, 593));
}

TEST(UnifiedMelExtractor, WindowsOfAnotherLengthAndCountsOutsideTheWindowAreRefused) {
    const UnifiedMelExtractor extractor(128, 94720);
    const std::vector<float> shortWindow(94719, 0.1f), longWindow(94721, 0.1f), window(94720, 0.1f);
    // With a separate valid count the window must have exactly the configured length; it is
    // neither padded nor cut. The count itself may run from 0 to 94720 inclusive.
    EXPECT_THROW(extractor.features(shortWindow, 100), std::invalid_argument);
    EXPECT_THROW(extractor.features(longWindow, 100), std::invalid_argument);
    EXPECT_THROW(extractor.features(window, -1), std::invalid_argument);
    EXPECT_THROW(extractor.features(window, 94721), std::invalid_argument);
    try {
        extractor.features(shortWindow, 0);
    } catch (const std::invalid_argument& error) {
        // The message must contain the length that was passed in, so a caller can see what was
        // wrong.
        EXPECT_NE(std::string(error.what()).find("94719"), std::string::npos) << error.what();
    }
    // Negative sizes are refused at construction, before any window is processed.
    EXPECT_THROW(UnifiedMelExtractor(-1, 94720), std::invalid_argument);
    EXPECT_THROW(UnifiedMelExtractor(128, -1), std::invalid_argument);
}

}  // namespace
