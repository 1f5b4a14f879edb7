/*
 * Checks the mel features made from 16 kHz samples: frame count, memory layout, values for empty
 * and silent input, and agreement with a separately configured engine. The extractor wraps a
 * spectrogram engine and returns a new float32 array shaped [1, bands, frames] for each call.
 * Later tests show that calls do not influence one another and that an extractor whose fields
 * disagree with its engine is rejected when used.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

using velora::AudioMelSpectrogram;
using velora::NemotronMelExtractor;

std::vector<float> melSine(std::size_t count, double frequency, float amplitude = 0.5f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase is computed in double and narrowed only after the sine, so late samples keep
        // their accuracy.
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(i) / 16000.0));
    }
    return samples;
}

// Copies the elements in storage order, which needs a float32 array without gaps. The copy does
// not change if the array is written to later.
std::vector<float> values(const coreml::MLMultiArray& array) {
    const float* data = array.data<float>();
    return {data, data + array.count()};
}

TEST(NemotronMelExtractor, FrameCountFollowsTheCentredHop) {
    auto extractor = NemotronMelExtractor::make(128);
    const struct {
        std::size_t samples;
        std::int64_t frames;
    } cases[] = {{47, 1}, {48, 2}, {160, 2}, {208, 3}, {8960, 57}, {17920, 113}, {35840, 225}};
    // The counts fit 1 + (samples + 112) / 160 in whole-number division, where 112 is 512 - 400
    // from the reference settings below. So 47 samples give 1 + 159 / 160 = 1 and 48 give 1 + 160
    // / 160 = 2. The last three are 560, 1120 and 2240 ms of audio at 16 kHz.
    for (const auto& c : cases) {
        const auto features = extractor.melSpectrogram(melSine(c.samples, 440));
        EXPECT_EQ(features->shape(), (std::vector<std::int64_t>{1, 128, c.frames})) << c.samples;
        EXPECT_EQ(features->dataType(), coreml::MLMultiArrayDataType::float32);
        // Band-major without padding: 57 frames give strides of 7296, 57 and 1.
        EXPECT_EQ(features->strides(), (std::vector<std::int64_t>{128 * c.frames, c.frames, 1})) << c.samples;
    }
}

TEST(NemotronMelExtractor, NoSamplesGiveOneFrameOfZerosAndSilenceTheLogOfTheFloor) {
    auto extractor = NemotronMelExtractor::make(80);
    const auto empty = extractor.melSpectrogram({});
    EXPECT_EQ(empty->shape(), (std::vector<std::int64_t>{1, 80, 1}));
    // Empty input is a case of its own, with plain zeros rather than the log of the floor.
    EXPECT_EQ(values(*empty), std::vector<float>(80, 0.0f));

    const float floorLog = std::log(5.960464477539063e-08f);  // ln 2^-24 ≈ -16.6355
    EXPECT_NEAR(floorLog, -16.6355f, 1e-4f);
    for (std::size_t count : {std::size_t{1}, std::size_t{1600}}) {
        // Silence has no energy, so only the added floor is left and every band of every frame
        // gets its log, whether there is one sample or 1600.
        const auto silence = extractor.melSpectrogram(std::vector<float>(count, 0.0f));
        for (float value : values(*silence)) ASSERT_NEAR(value, floorLog, 1e-5f) << count;
    }
}

TEST(NemotronMelExtractor, FeaturesAreTheNemotronSettingsLaidOutBandMajor) {
    // The same settings spelled out independently: any difference in FFT, hop,
    // window, pre-emphasis or log floor changes the values.
    AudioMelSpectrogram reference(16000, 128, 512, 160, 400, 0.97f, 1, std::pow(2.0f, -24.0f),
                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    // A strong low tone and a weak higher one put energy into different bands, so a swapped or
    // shifted band would show.
    auto samples = melSine(8960, 440);
    const auto noise = melSine(8960, 3170, 0.1f);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += noise[i];
    const auto expected = reference.computeFlat(samples, 0.0f);  // band-major, previous sample 0

    auto extractor = NemotronMelExtractor::make(128);
    const auto features = extractor.melSpectrogram(samples);
    ASSERT_EQ(features->shape(), (std::vector<std::int64_t>{1, 128, expected.numFrames}));
    // Compared without tolerance: both sides have to do the same arithmetic on the same settings.
    EXPECT_EQ(values(*features), expected.mel);
}

TEST(NemotronMelExtractor, CallsKeepNoState) {
    auto extractor = NemotronMelExtractor::make(128);
    const auto first = melSine(17920, 440);
    const auto second = melSine(17920, 1000, 0.9f);
    const auto firstArray = extractor.melSpectrogram(first);
    // Taken before the second call, so a shared output buffer would show up as a difference
    // further down.
    const auto a = values(*firstArray);
    const auto secondArray = extractor.melSpectrogram(second);
    EXPECT_NE(values(*secondArray), a);
    EXPECT_EQ(values(*firstArray), a);  // a later call writes into an array of its own
    // Repeating the first input after another one would give different values if anything, such as
    // a previous sample, were carried over.
    EXPECT_EQ(values(*extractor.melSpectrogram(first)), a);
}

TEST(NemotronMelExtractor, AnExtractorThatDoesNotMatchItsEngineIsRefused) {
    auto extractor = NemotronMelExtractor::make(128);
    // The field can be changed after make, so the check happens on each melSpectrogram call.
    extractor.nMels = 129;  // would read past the engine's output
    EXPECT_THROW(extractor.melSpectrogram(melSine(1600, 440)), std::invalid_argument);
    // A missing engine is refused with the same error type as a mismatched one.
    EXPECT_THROW((NemotronMelExtractor{nullptr, 128, 160}.melSpectrogram(melSine(160, 440))), std::invalid_argument);
    // A negative band count already fails in make, with the engine's own error type.
    EXPECT_THROW(NemotronMelExtractor::make(-1), velora::AudioMelSpectrogramError);
}

}  // namespace
