/*
 * Checks the log-mel front end against a slow, independent computation of the same frames, and
 * pins its frame counts, memory layouts, padding values and refusals. Synthetic audio goes both to
 * the front end and to a reference that windows, transforms and sums bands in double precision,
 * and the two must agree within a small tolerance. The reference borrows its window and filterbank
 * from the object under test, so those have tests of their own. The sample positions rest on one
 * geometry: 512-point FFT, 400-sample window, hop 160, and in the flat forms a window starting
 * (512 - 400) / 2 = 56 samples into the frame. Further tests compare one entry point with another
 * for exact equality, reusing objects and buffers so that stale contents would show.
 */
#include "velora/shared/AudioMelSpectrogram.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <cmath>
#include <complex>
#include <random>

namespace {

using velora::AudioMelSpectrogram;
using LogFloorMode = AudioMelSpectrogram::LogFloorMode;
using PaddingMode = AudioMelSpectrogram::PaddingMode;

// Given both to the front end and to the reference, which must take the log over the same floor to
// be comparable.
constexpr float kFloor = 1e-5f;

// The defaults switch off what a test does not ask for: pre-emphasis 0 leaves samples unchanged,
// and padTo 1 leaves the frame count as computed because every count is a multiple of 1.
AudioMelSpectrogram frontEnd(float preemph = 0.0f, std::int64_t padTo = 1, LogFloorMode mode = LogFloorMode::additive,
                             float floor = kFloor, std::int64_t nMels = 80) {
    return AudioMelSpectrogram(16000, nMels, 512, 160, 400, preemph, padTo, floor, mode, false);
}

// Two tones plus Gaussian noise, so bands far from 220 and 1760 Hz hold energy too. The generator
// is seeded on each call: the same count and seed give the same samples, which lets tests call
// this twice and treat the results as one signal.
std::vector<float> speechLike(std::size_t count, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1760 * t)) + noise(generator);
    }
    return samples;
}

// One log-mel frame computed plainly: the frame of `padded` starting at
// `start`, windowed at `offset` inside an N-sample buffer, a naive DFT in double
// precision and a dense filterbank product.
std::vector<double> referenceFrame(const AudioMelSpectrogram& mel, const std::vector<float>& padded, std::int64_t start,
                                   std::int64_t offset, float floor, LogFloorMode mode) {
    const std::int64_t n = mel.nFFT();
    std::vector<double> frame(static_cast<std::size_t>(n), 0.0);
    for (std::int64_t k = 0; k < mel.winLength(); ++k) {
        const std::int64_t s = start + k;
        // Samples outside `padded` stay 0, so a frame that overhangs either end is zero-extended.
        // `start` is the first sample under the window, not the start of the FFT buffer. Moving
        // the windowed samples inside the buffer changes only the phase, so the power depends on
        // `start` and not on `offset`.
        if (s >= 0 && s < static_cast<std::int64_t>(padded.size())) frame[offset + k] = padded[s] * mel.getHannWindow()[k];
    }
    // A real signal's spectrum is mirrored, so n / 2 + 1 bins suffice: 257 for n = 512, the width
    // of a filterbank row.
    std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
    for (std::size_t bin = 0; bin < power.size(); ++bin) {
        std::complex<double> sum = 0;
        // The DFT factor repeats every n steps, so reducing bin * t modulo n keeps the angle
        // within one turn and precise. For n = 512, bin 256 and t 511 the product 130816 leaves
        // 256, an angle of -pi.
        for (std::int64_t t = 0; t < n; ++t) sum += frame[t] * std::polar(1.0, -2 * M_PI * static_cast<double>((bin * t) % n) / n);
        // std::norm is the squared magnitude, so the bands sum power rather than amplitude.
        power[bin] = std::norm(sum);
    }
    std::vector<double> out;
    for (const auto& band : mel.getFilterbank()) {
        double energy = 0;
        for (std::size_t bin = 0; bin < power.size(); ++bin) energy += band[bin] * power[bin];
        // With no energy both modes give log(floor). They part once there is some: additive always
        // raises the value, clamped ignores energy below the floor.
        out.push_back(mode == LogFloorMode::additive ? std::log(energy + floor) : std::log(std::max<double>(energy, floor)));
    }
    return out;
}

// Pre-emphasis runs over the audio alone, with `last` standing in for the sample before the first,
// and the zeros go around the result. Filtering after padding would differ: it would lose `last`
// and leak the final sample into the right-hand padding.
std::vector<float> centrePadded(const std::vector<float>& audio, float preemph, float last, std::int64_t pad) {
    std::vector<float> padded(audio.size() + 2 * pad, 0.0f);
    for (std::size_t k = 0; k < audio.size(); ++k) padded[pad + k] = audio[k] - preemph * (k == 0 ? last : audio[k - 1]);
    return padded;
}

TEST(AudioMelSpectrogram, HannWindowsArePeriodicOrSymmetric) {
    // A periodic window divides by its length, a symmetric one by its length minus 1. Periodic 4
    // and symmetric 5 therefore both step by a quarter turn and share their first four values.
    const auto periodic = AudioMelSpectrogram::createHannWindow(4, true);
    const auto symmetric = AudioMelSpectrogram::createHannWindow(5, false);
    const std::vector<float> expectedPeriodic{0, 0.5f, 1, 0.5f};
    const std::vector<float> expectedSymmetric{0, 0.5f, 1, 0.5f, 0};
    ASSERT_EQ(periodic.size(), 4u);
    ASSERT_EQ(symmetric.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(periodic[i], expectedPeriodic[i], 1e-6);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(symmetric[i], expectedSymmetric[i], 1e-6);
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, true).empty());
}

TEST(AudioMelSpectrogram, SlaneyScaleIsLinearBelow1kHzAndLogarithmicAbove) {
    EXPECT_FLOAT_EQ(AudioMelSpectrogram::melToHz(15.000001f), 1000.0f);
    EXPECT_FLOAT_EQ(AudioMelSpectrogram::hzToMel(1000.0f), 15.000001f);
    EXPECT_FLOAT_EQ(AudioMelSpectrogram::melToHz(15.0f), 15.0f * 66.666664f);  // just below: linear branch
    EXPECT_FLOAT_EQ(AudioMelSpectrogram::hzToMel(500.0f), 7.5f);
    EXPECT_NEAR(AudioMelSpectrogram::hzToMel(6400.0f), 15.0 + 27.0, 1e-4);  // ln(6.4) / (ln(6.4)/27)
    // 999 and 1001 Hz straddle the switch between the two branches, so a round trip fails if the
    // two directions change over at different places. The tolerance grows with the frequency.
    for (float hz : {100.0f, 999.0f, 1001.0f, 4000.0f, 7999.0f}) {
        EXPECT_NEAR(AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(hz)), hz, hz * 1e-5) << hz;
    }
}

// Slaney normalisation makes every triangle's area in hertz 1, so for bands
// wider than a few bins the weights times the bin spacing sum to about 1.
TEST(AudioMelSpectrogram, FilterbankTrianglesHaveUnitAreaAndStayInsideTheirEdges) {
    const auto filterbank = AudioMelSpectrogram::createMelFilterbank(512, 80, 16000, 0, 8000);
    ASSERT_EQ(filterbank.size(), 80u);
    // 31.25 Hz between bins.
    const double binHz = 16000.0 / 512;
    for (std::size_t band = 0; band < filterbank.size(); ++band) {
        ASSERT_EQ(filterbank[band].size(), 257u);
        // 80 triangles need 82 points evenly spaced in mel, hence 81 steps. Band b rises from
        // point b, peaks at b + 1 and ends at b + 2, so band 79 ends at point 81, which is 8000
        // Hz.
        const float left = AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(8000) * band / 81.0f);
        const float right = AudioMelSpectrogram::melToHz(AudioMelSpectrogram::hzToMel(8000) * (band + 2) / 81.0f);
        double area = 0;
        for (std::size_t bin = 0; bin < 257; ++bin) {
            const double f = bin * binHz;
            EXPECT_GE(filterbank[band][bin], 0.0f);
            // The slack of 0.001 Hz covers float rounding in the edges recomputed here.
            if (f < left - 1e-3 || f > right + 1e-3) {
                EXPECT_EQ(filterbank[band][bin], 0.0f) << band << "/" << bin;
            }
            area += filterbank[band][bin] * binHz;
        }
        // The sum approximates the area only when enough bins sample the triangle; the check
        // starts above 8 * 31.25 = 250 Hz.
        if (right - left > 8 * binHz) {
            EXPECT_NEAR(area, 1.0, 0.05) << "band " << band;
        }
    }
    // A bin exactly on a centre carries the peak 2 / (right - left); one on the right edge carries 0.
    const auto wide = AudioMelSpectrogram::createMelFilterbank(8, 1, 8, 0, 4);
    // Bins are 1 Hz apart here and the mel scale is linear this low, so the single triangle has
    // edges 0 and 4 Hz and its centre at 2 Hz. Bin 2 gets 2 / 4 = 0.5.
    EXPECT_FLOAT_EQ(wide[0][2], 2.0f / 4.0f);
    EXPECT_FLOAT_EQ(wide[0][4], 0.0f);
}

TEST(AudioMelSpectrogram, NestedComputeCountsFramesFromTheWindowAtTheStart) {
    auto mel = frontEnd();
    struct Case { std::size_t samples; std::int64_t frames; };
    // The counts fit 1 + (samples - 400) / 160 with division truncating towards zero: 16000 gives
    // 1 + 97, 300 gives 1 + 0 although it is shorter than the window, and 240 gives 1 - 1 = 0.
    for (const Case test : {Case{16000, 98}, Case{300, 1}, Case{240, 0}}) {
        const auto result = mel.compute(speechLike(test.samples));
        EXPECT_EQ(result.melLength, test.frames) << test.samples;
        if (test.frames == 0) {
            EXPECT_TRUE(result.mel.empty());
        } else {
            ASSERT_EQ(result.mel.size(), 1u);
            ASSERT_EQ(result.mel[0].size(), 80u);
            EXPECT_EQ(result.mel[0][0].size(), static_cast<std::size_t>(test.frames));
        }
    }
    // Frame 1 of the nested form starts at sample 160 with the window at the frame's start.
    const auto audio = speechLike(2000);
    const auto result = mel.compute(audio);
    const auto expected = referenceFrame(mel, audio, 160, 0, kFloor, LogFloorMode::additive);
    for (std::size_t band = 0; band < 80; ++band) EXPECT_NEAR(result.mel[0][band][1], expected[band], 2e-3) << band;
}

TEST(AudioMelSpectrogram, FlatFramesAreCentredPreemphasisedAndMatchAPlainComputation) {
    auto mel = frontEnd(AudioMelSpectrogram::defaultPreemph, 8);
    const auto audio = speechLike(16000);
    const auto result = mel.computeFlat(audio, 0.5f);
    // Centred frames number 1 + 16000 / 160 = 101, and padTo 8 rounds that up to 104. melLength
    // keeps the real count, while numFrames is the stride of the band-major array.
    EXPECT_EQ(result.melLength, 101);
    EXPECT_EQ(result.numFrames, 104);
    ASSERT_EQ(result.mel.size(), 80u * 104);
    // y[pad] = audio[0] - 0.97 * 0.5: the previous chunk's last sample counts.
    const auto padded = centrePadded(audio, 0.97f, 0.5f, 256);
    // Frames at both ends reach into the padding: frame 0 covers audio samples -200 to 199 and
    // frame 100 covers 15800 to 16199. Frame 50 lies wholly inside the signal.
    for (std::int64_t t : {0, 1, 50, 100}) {
        const auto expected = referenceFrame(mel, padded, t * 160 + 56, 56, kFloor, LogFloorMode::additive);
        for (std::size_t band = 0; band < 80; ++band) {
            ASSERT_NEAR(result.mel[band * 104 + t], expected[band], 2e-3) << "frame " << t << " band " << band;
        }
    }
    for (std::size_t band = 0; band < 80; ++band) {
        // Frames added by padTo hold plain 0, unlike computed silence, which would be log(1e-5),
        // about -11.5.
        for (std::int64_t t = 101; t < 104; ++t) EXPECT_EQ(result.mel[band * 104 + t], 0.0f);
    }
}

TEST(AudioMelSpectrogram, TransposedIsTheSameFeaturesFrameMajor) {
    auto mel = frontEnd(0.97f, 16);
    const auto audio = speechLike(5000);
    const auto flat = mel.computeFlat(audio, 0.1f);
    const auto transposed = mel.computeFlatTransposed(audio, 0.1f);
    ASSERT_EQ(transposed.melLength, flat.melLength);
    ASSERT_EQ(transposed.numFrames, flat.numFrames);
    for (std::int64_t t = 0; t < flat.numFrames; ++t) {
        for (std::int64_t band = 0; band < 80; ++band) {
            // Exact equality, since only the order may differ. With 32 frames, frame 2 of band 3
            // is at 2 * 80 + 3 = 163 in one layout and 3 * 32 + 2 = 98 in the other.
            ASSERT_EQ(transposed.mel[t * 80 + band], flat.mel[band * flat.numFrames + t]) << t << "/" << band;
        }
    }
}

TEST(AudioMelSpectrogram, PrePaddedFramesCountWithTheFFTSizeOrTheExpectedCount) {
    auto mel = frontEnd();
    EXPECT_EQ(mel.computeFlatTransposed(speechLike(400), 0, PaddingMode::prePadded).melLength, 1);
    // 352 samples tell the FFT size from the window length: 1 + (352 - 512) / 160 is 0, whereas
    // counting with 400 would give 1. With no frame, the output is still one row of zeros.
    const auto tooShort = mel.computeFlatTransposed(speechLike(352), 0, PaddingMode::prePadded);
    EXPECT_EQ(tooShort.melLength, 0);
    EXPECT_EQ(tooShort.numFrames, 1);
    EXPECT_EQ(tooShort.mel, std::vector<float>(80, 0.0f));

    const auto audio = speechLike(352);
    // An expected count replaces the computed one, so the 352 samples that gave no frame above now
    // give 5.
    const auto forced = mel.computeFlatTransposed(audio, 0, PaddingMode::prePadded, 5);
    EXPECT_EQ(forced.melLength, 5);
    // Both frames overhang the signal: their windows cover samples 56 to 455 and 216 to 615, and
    // what lies past 351 counts as 0.
    for (std::int64_t t : {0, 1}) {
        const auto expected = referenceFrame(mel, audio, t * 160 + 56, 56, kFloor, LogFloorMode::additive);
        for (std::size_t band = 0; band < 80; ++band) ASSERT_NEAR(forced.mel[t * 80 + band], expected[band], 2e-3);
    }
    // Frames wholly past the signal hold the log of the floor, not 0.
    for (std::size_t band = 0; band < 80; ++band) EXPECT_FLOAT_EQ(forced.mel[4 * 80 + band], std::log(kFloor));
}

TEST(AudioMelSpectrogram, FloorIsAddedOrClampedAsConfigured) {
    // A floor of 1 is above the quiet signal's band energies, so the two modes differ.
    std::vector<float> quiet = speechLike(4000);
    // Scaling amplitude by 0.001 scales energy by a millionth.
    for (auto& value : quiet) value *= 0.001f;
    for (auto mode : {LogFloorMode::additive, LogFloorMode::clamped}) {
        auto mel = frontEnd(0, 1, mode, 1.0f);
        const auto result = mel.computeFlatTransposed(quiet, 0);
        const auto padded = centrePadded(quiet, 0, 0, 256);
        // Frame 10 covers samples 1400 to 1799, clear of the padding.
        const auto expected = referenceFrame(mel, padded, 10 * 160 + 56, 56, 1.0f, mode);
        for (std::size_t band = 0; band < 80; ++band) ASSERT_NEAR(result.mel[10 * 80 + band], expected[band], 1e-4);
        if (mode == LogFloorMode::clamped) {
            // Clamping lifts the energy to 1, whose log is exactly 0; adding gives log(1 +
            // energy), which is above 0.
            EXPECT_EQ(result.mel[10 * 80 + 40], 0.0f);
        }
        if (mode == LogFloorMode::additive) {
            EXPECT_GT(result.mel[10 * 80 + 40], 0.0f);
        }
    }
}

TEST(AudioMelSpectrogram, ScratchBuffersCarryNothingFromOneCallToTheNext) {
    auto mel = frontEnd(0.97f, 4);
    const auto a = speechLike(3000, 1);
    const auto b = speechLike(7000, 2);
    const auto first = mel.computeFlat(a, 0.2f);
    // A longer signal, then a different padding mode with more frames, overwrite whatever the
    // object keeps between calls. Leftovers would change the repeat of the first call.
    mel.computeFlat(b, 0.3f);
    mel.computeFlatTransposed(b, 0.3f, PaddingMode::prePadded, 90);
    EXPECT_EQ(mel.computeFlat(a, 0.2f).mel, first.mel);
}

// Buffers kept by the caller arrive holding an earlier, longer call's values:
// every result must still be the allocating call's, bit for bit, padding
// rows and padding samples included.
TEST(AudioMelSpectrogram, IntoKeptBuffersGivesTheAllocatingResults) {
    struct Case {
        std::size_t samples;
        PaddingMode padding;
        std::int64_t frames;
        float last;
    };
    // Sizes shrink and grow again. The frame count equals the natural one in the first three
    // cases, exceeds it for 5000 samples (40 against 32) and cuts it short for 800 (3 against 6).
    // The last case asks for frames from no samples.
    const Case cases[] = {{7000, PaddingMode::center, 44, 0.1f},  {3000, PaddingMode::center, 19, 0.0f},
                          {3000, PaddingMode::prePadded, 16, 0.3f}, {5000, PaddingMode::center, 40, 0.2f},
                          {800, PaddingMode::center, 3, 0.0f},     {0, PaddingMode::center, 3, 0.0f}};
    auto mel = frontEnd(0.97f, 4);
    auto reference = frontEnd(0.97f, 4);
    // Longer than any case needs and filled with a value that would stand out if left behind.
    std::vector<float> signal(20000, 7.0f), output(20000, 7.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, " + std::to_string(c.frames) + " frames");
        const auto audio = speechLike(c.samples, static_cast<unsigned>(c.samples));
        const auto expected = reference.computeFlatTransposed(audio, c.last, c.padding, c.frames);
        const auto numFrames = mel.computeFlatTransposedInto(audio, c.last, c.padding, c.frames, signal, output);
        EXPECT_EQ(numFrames, expected.numFrames);
        // Vector equality compares lengths too, so the call must also size the kept buffer to its
        // result.
        EXPECT_EQ(output, expected.mel);
    }
}

TEST(AudioMelSpectrogram, EmptyInputGivesTheEmptyResults) {
    auto mel = frontEnd();
    const auto flat = mel.computeFlat({}, 0);
    // Same shape as for input too short for a frame: one zero frame with melLength 0. Centred
    // counting alone would give 1 + 0 / 160 = 1, so empty input is a case apart, even when 3
    // frames are expected.
    EXPECT_EQ(flat.mel, std::vector<float>(80, 0.0f));
    EXPECT_EQ(flat.melLength, 0);
    EXPECT_EQ(flat.numFrames, 1);
    EXPECT_EQ(mel.computeFlatTransposed({}, 0, PaddingMode::center, 3).melLength, 0);
    EXPECT_EQ(mel.compute({}).melLength, 0);
}

TEST(AudioMelSpectrogram, RefusesParametersThatWouldOverrunItsBuffers) {
    using Kind = velora::AudioMelSpectrogramError::Kind;
    struct Case { std::int64_t rate, mels, fft, hop, window; Kind kind; };
    // Each case has one value to blame. An FFT size of 0 comes with a window of 0, since a window
    // of 400 would itself exceed the FFT; 513 is the first length too long for 512.
    const Case cases[] = {
        {0, 80, 512, 160, 400, Kind::invalidSampleRate},   {16000, -1, 512, 160, 400, Kind::invalidMelCount},
        {16000, 80, 0, 160, 0, Kind::invalidFFTSize},      {16000, 80, 512, 0, 400, Kind::invalidHopLength},
        {16000, 80, 512, 160, 513, Kind::invalidWindowLength}, {16000, 80, 512, 160, -1, Kind::invalidWindowLength},
    };
    for (const auto& test : cases) {
        try {
            AudioMelSpectrogram(test.rate, test.mels, test.fft, test.hop, test.window, 0, 1, kFloor, LogFloorMode::additive, false);
            ADD_FAILURE() << "accepted case " << static_cast<int>(test.kind);
        } catch (const velora::AudioMelSpectrogramError& error) {
            EXPECT_EQ(error.kind(), test.kind);
            EXPECT_GT(std::string(error.what()).size(), 10u);
        }
    }
}

// padTo and the expected frame count come from a model's configuration; near
// 2^62 they once wrapped the output size and the frames were written past its end.
TEST(AudioMelSpectrogram, RefusesOutputSizesBeyondItsLimit) {
    // 80 * 2^62 is a multiple of 2^64 and wraps to 0, so a limit compared after multiplying would
    // let it through. At int64 max, rounding up to a multiple can overflow even earlier.
    constexpr std::int64_t huge = std::int64_t{1} << 62;
    // Division rounds down, so this is the largest frame count that fits: for the 268435456 values
    // named in the message, 3355443 frames. One below it is allowed by itself, but rounding up to
    // a multiple of 1024 gives 3355648.
    constexpr std::int64_t limitFrames = AudioMelSpectrogram::maxOutputValues / 80;
    const auto audio = speechLike(1600);
    struct Case {
        const char* name;
        std::int64_t padTo;
        std::optional<std::int64_t> expected;
        bool transposed;
    };
    const Case cases[] = {
        {"padTo 2^62, band-major", huge, std::nullopt, false},
        {"padTo 2^62, frame-major", huge, std::nullopt, true},
        {"padTo int64 max", std::numeric_limits<std::int64_t>::max(), std::nullopt, false},
        {"expected 2^62 + 1", 1, huge + 1, true},
        {"expected int64 max", 16, std::numeric_limits<std::int64_t>::max(), true},
        {"expected one frame over the limit", 1, limitFrames + 1, true},
        {"padding raises it over the limit", 1024, limitFrames - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built outside the try block: the constructor accepts a huge padTo, and the refusal must
        // come from the compute call, where the frame count is known.
        auto mel = frontEnd(0.0f, c.padTo);
        try {
            if (c.transposed) {
                mel.computeFlatTransposed(audio, 0, PaddingMode::center, c.expected);
            } else {
                mel.computeFlat(audio, 0);
            }
            ADD_FAILURE() << "computed";
        } catch (const velora::AudioMelSpectrogramError& error) {
            EXPECT_EQ(error.kind(), velora::AudioMelSpectrogramError::Kind::outputTooLarge);
            EXPECT_STREQ(error.what(), "Mel spectrogram output would exceed 268435456 values.");
        }
    }
    // A padTo of ordinary size still rounds the frame count up.
    auto mel = frontEnd(0.0f, 64);
    // 1600 samples give 11 frames, rounded up to 64; an expected count of 65 goes to the next
    // multiple, 128.
    EXPECT_EQ(mel.computeFlat(audio, 0).numFrames, 64);
    EXPECT_EQ(mel.computeFlatTransposed(audio, 0, PaddingMode::center, 65).numFrames, 128);
}

}  // namespace
