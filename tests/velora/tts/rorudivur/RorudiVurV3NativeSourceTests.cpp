/*
 * Checks a source that turns a pitch curve into samples, and samples into magnitude and phase
 * rows, against values worked out separately here. A test edits zeroed parameters, builds the
 * source from them directly or through a JSON file, then calls waveform(), spectrum() or both in
 * turn. One pitch value yields 300 samples, a spectrum frame starts every 5 samples, and its
 * window spans 20. The reference helpers use double precision but keep the per-frame phase step in
 * single precision, because that rounding belongs to the expected result. Other tests pin the
 * accepted sizes, the error kinds and the exact messages.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3NativeSource.h"

#include "platform/error/FileError.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/shared/DecodingError.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velora::RorudiVurV3Error;
using velora::RorudiVurV3NativeSource;
using NsParameters = velora::RorudiVurV3NativeSource::Parameters;

// A window of 20 real samples has 20 / 2 + 1 = 11 frequency bins, so each basis holds 11 x 20 =
// 220 values, one bin after another.
constexpr std::size_t nsBins = 11;
// The spectrum is stored row by row: rows 0 to 10 are magnitudes and rows 11 to 21 the phases of
// the same bins, so the phase of bin b is in row 11 + b.
constexpr std::size_t nsRows = 22;
constexpr float nsNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float nsInfinity = std::numeric_limits<float>::infinity();

// Parameters with every weight, bias and basis value 0, for tests to edit.
NsParameters nsZeroParameters() {
    // The values fill the weights, the bias, the real basis and the imaginary basis in that order.
    // Both bases have the same type and size, so swapping them would still compile.
    return {std::vector<float>(9, 0.0f), 0.0f, std::vector<float>(220, 0.0f), std::vector<float>(220, 0.0f)};
}

// Weight 1 on harmonic `harmonic` (1...9), 0 on the others.
NsParameters nsSingleHarmonic(std::size_t harmonic) {
    // Harmonics count from 1 but the vector from 0. Passing 0 would wrap the unsigned index and
    // write out of bounds.
    NsParameters parameters = nsZeroParameters();
    parameters.linearWeights[harmonic - 1] = 1.0f;
    return parameters;
}

nlohmann::json nsParametersJson(const NsParameters& parameters) {
    // The JSON library holds floats as doubles, which is exact, and dump() writes enough digits to
    // read the same number back. A test can therefore compare loaded parameters with == instead of
    // a tolerance.
    return {{"linear_weights", parameters.linearWeights},
            {"linear_bias", parameters.linearBias},
            {"real_basis", parameters.realBasis},
            {"imag_basis", parameters.imagBasis}};
}

// Writes the parameters as "native-source.json" and loads them from there, as the pipeline does.
RorudiVurV3NativeSource nsLoad(const NsParameters& parameters) {
    // The folder object ends with this function, so the returned source must have read everything
    // it needs by then.
    rorudivurfixtures::TemporaryFolder folder;
    const fs::path file = folder.path() / "native-source.json";
    rorudivurfixtures::writeText(file, nsParametersJson(parameters).dump());
    return RorudiVurV3NativeSource(file);
}

void nsSetBasis(std::vector<float>& basis, std::size_t bin, float value) {
    // Bin b owns the 20 values from b x 20 on. Bin 10 fills 200 to 219, the end of the basis; a
    // higher bin would write past it.
    std::fill_n(basis.begin() + static_cast<std::ptrdiff_t>(bin * 20), 20, value);
}

std::vector<float> nsRow(const std::vector<float>& spectrum, std::size_t row, std::size_t frames) {
    // Rows are contiguous, so with 2 frames row 12 is elements 24 and 25. `frames` must be the
    // true row length, or the slice straddles two rows.
    const auto begin = spectrum.begin() + static_cast<std::ptrdiff_t>(row * frames);
    return {begin, begin + static_cast<std::ptrdiff_t>(frames)};
}

template <class Call>
void nsExpectInvalidInput(const Call& call, const std::string& message) {
    // Both the kind and the whole message must match. An exception of another type is not caught
    // here; it reaches the test framework, which fails the test.
    try {
        call();
        ADD_FAILURE() << "no error, expected \"" << message << "\"";
    } catch (const RorudiVurV3Error& error) {
        EXPECT_EQ(error.kind(), RorudiVurV3Error::Kind::invalidInput);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

// A frame's mean per-sample phase increment as the model was trained on it:
// the increment added 300 times in single precision, then divided by 300.
// At 441 Hz x 9 the phase this gives is 3e-4 rad away from the exact 2 pi f h / 80,
// which the samples must show.
double nsFrameMean(float f0, std::size_t harmonic) {
    const float increment = f0 * static_cast<float>(harmonic) / 24000.0f;
    // `volatile` forces a rounding to float after every addition. Without it the compiler could
    // keep extra precision or merge the steps, and the small drift that the samples are expected
    // to show would be lost.
    volatile float accumulated = 0.0f;
    for (int i = 0; i < 300; ++i) accumulated = accumulated + increment;
    // The division is also done in single precision; only its result is widened.
    return static_cast<double>(accumulated / 300.0f);
}

// The phase of a one-frame curve, in single precision as the source keeps it.
double nsOneFramePhase(float f0, std::size_t harmonic) {
    // At 100 Hz on harmonic 1 the mean is about 100 / 24000 = 0.0041667, and times 6.283185 x 300
    // that gives 7.854, or two and a half half-turns. The product is rounded to float before the
    // caller takes its sine in double.
    return static_cast<double>(static_cast<float>(nsFrameMean(f0, harmonic)) * 6.283185f * 300.0f);
}

// The merged source of one harmonic with weight 1 and bias 0, worked out in
// double precision from the frame means: the inclusive cumulative phase of
// each frame, linearly interpolated to samples centred in their frames.
std::vector<double> nsReferenceWaveform(const std::vector<float>& f0, std::size_t harmonic) {
    // The curve must not be empty, because n - 1 below would wrap around.
    const std::size_t n = f0.size();
    std::vector<double> phases(n);
    double running = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        // Adding before storing makes the total inclusive: frame 0 already carries its own full
        // phase. Unvoiced frames add too, so a frame at 8 Hz advances the phase by 8 x 300 / 24000
        // = 0.1 turn although its samples don't show it.
        running += nsFrameMean(f0[j], harmonic);
        phases[j] = running * 6.283185 * 300.0;
    }
    std::vector<double> samples(n * 300);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // Sample k sits at k + 0.5, and frame centres lie at 150, 450 and so on. Sample 0 gives
        // -0.498 and is clamped to 0; sample 150 gives 0.0017, just past the first centre; sample
        // 450 gives 1.0017. The outer half frames thus hold the phase of the first or last frame.
        const double position = std::clamp((static_cast<double>(k) + 0.5) / 300.0 - 0.5, 0.0, static_cast<double>(n - 1));
        const auto i = static_cast<std::size_t>(position);
        // In the last half frame there is no next frame, so the last one is blended with itself.
        // This also covers a curve of one frame.
        const std::size_t i1 = std::min(i + 1, n - 1);
        const double fraction = position - static_cast<double>(i);
        const double phase = (1.0 - fraction) * phases[i] + fraction * phases[i1];
        // Voicing comes from the frame that contains the sample and is not interpolated. It
        // switches at sample 300 while the phase is still blending between the centres at 150 and
        // 450.
        const bool voiced = f0[k / 300] > 10.0f;
        // A voiced sample swings by 0.1 around an offset of 0.00003; an unvoiced one is the
        // constant 0.00033333 whatever its phase.
        samples[k] = std::tanh(voiced ? 0.1 * std::sin(phase) + 0.003 * 0.01 : 0.033333335 * 0.01);
    }
    return samples;
}

// The single frame has the phase 7.854 = 2.5 pi, where the sine is 1. That leaves tanh(0.1 +
// 0.00003) = 0.099698 in all 300 samples.
TEST(RorudiVurV3NativeSource, OneHundredHertzOnTheFirstHarmonicPeaksAtAQuarterTurn) {
    const auto source = nsLoad(nsSingleHarmonic(1));
    const std::vector<float> f0{100.0f};
    const std::vector<float> samples = source.waveform(f0);
    ASSERT_EQ(samples.size(), 300u);
    for (float sample : samples) EXPECT_NEAR(sample, 0.099698, 1e-5);
}

// Nine harmonics of weight 1 sum to 9 x 0.00033333335 = 0.003, and tanh takes off about 9e-9. The
// tolerance of 5e-10 is finer than that, so leaving out the tanh would fail. The pitch of exactly
// 10 counts as unvoiced.
TEST(RorudiVurV3NativeSource, UnvoicedFramesGiveTheNoiseConstantOfEveryHarmonic) {
    NsParameters parameters = nsZeroParameters();
    parameters.linearWeights.assign(9, 1.0f);
    const auto source = nsLoad(parameters);
    const std::vector<float> f0{0.0f, 5.0f, 10.0f};
    const std::vector<float> samples = source.waveform(f0);
    ASSERT_EQ(samples.size(), 900u);
    for (float sample : samples) EXPECT_NEAR(sample, 0.0029999912, 5e-10);
}

TEST(RorudiVurV3NativeSource, OneFrameHoldsItsPhaseInEverySampleAndSwitchesVoicingAboveTen) {
    struct Case {
        float f0;
        std::size_t harmonic;
        bool voiced;
    };
    // The float after 10 is the smallest voiced pitch, which shows that the comparison is strict.
    // A negative pitch is finite, so it is accepted and treated as unvoiced. The last case has the
    // highest harmonic and a large phase, where single-precision rounding shows most.
    const Case cases[] = {
        {0.0f, 1, false},      {10.0f, 1, false}, {-250.0f, 2, false}, {10.000001f, 1, true},
        {123.4f, 1, true},     {97.5f, 3, true},  {441.0f, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("f0 " + std::to_string(c.f0) + ", harmonic " + std::to_string(c.harmonic));
        const RorudiVurV3NativeSource source(nsSingleHarmonic(c.harmonic));
        const std::vector<float> f0{c.f0};
        const std::vector<float> samples = source.waveform(f0);
        ASSERT_EQ(samples.size(), 300u);
        // The interpolation position is clamped to frame 0: no sample differs.
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [&](float s) { return s == samples[0]; }));
        const double phase = nsOneFramePhase(c.f0, c.harmonic);
        const double expected = c.voiced ? std::tanh(0.1 * std::sin(phase) + 0.00003) : std::tanh(0.00033333335);
        // The tolerance separates the rounded phase from the exact one: at 441 Hz on harmonic 9
        // the phase differs by 3e-4, which moves the sample by about 2e-5, ten times what is
        // allowed.
        EXPECT_NEAR(samples[0], expected, 2e-6);
    }
}

TEST(RorudiVurV3NativeSource, PhaseAccumulatesOverFramesAndInterpolatesBetweenFrameCentres) {
    // A rising, then falling pitch with unvoiced stretches, 75 frames; harmonics 1 and 4.
    std::vector<float> f0{0.0f, 180.0f, 190.5f, 205.0f, 230.0f, 8.0f, 0.0f, 160.0f, 150.0f, 140.25f};
    // Fills the curve up to 75 frames. Three of every 23 steps are unvoiced, and the others lie
    // between 120 and 218 Hz; the periods 23 and 29 keep the voiced stretches from repeating
    // alike.
    for (std::size_t j = 0; f0.size() < 75; ++j) f0.push_back(j % 23 < 3 ? 0.0f : 120.0f + 3.5f * static_cast<float>(j % 29));
    for (std::size_t harmonic : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE("harmonic " + std::to_string(harmonic));
        const RorudiVurV3NativeSource source(nsSingleHarmonic(harmonic));
        const std::vector<float> samples = source.waveform(f0);
        const std::vector<double> expected = nsReferenceWaveform(f0, harmonic);
        ASSERT_EQ(samples.size(), expected.size());
        double worst = 0.0;
        // A sample changes by at most 0.1 per radian, so the limit of 1e-4 allows roughly 0.001
        // rad of drift over the whole curve.
        for (std::size_t k = 0; k < samples.size(); ++k) worst = std::max(worst, std::abs(samples[k] - expected[k]));
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(RorudiVurV3NativeSource, WeightsAndBiasMergeTheHarmonicsBeforeTheTanh) {
    NsParameters parameters = nsZeroParameters();
    // Three weights of different size and sign, on the first, second and last harmonic, make a
    // shifted or reversed weight order visible.
    parameters.linearWeights = {0.5f, -2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f};
    parameters.linearBias = 0.25f;
    const RorudiVurV3NativeSource merged(parameters);
    const std::vector<float> f0{120.0f, 0.0f, 133.0f};
    const std::vector<float> samples = merged.waveform(f0);
    std::vector<std::vector<double>> parts;
    // The order matters: parts 0, 1 and 2 are harmonics 1, 2 and 9, which carry the weights 0.5,
    // -2 and 3 in the sum below.
    for (std::size_t harmonic : {std::size_t{1}, std::size_t{2}, std::size_t{9}}) {
        parts.push_back(nsReferenceWaveform(f0, harmonic));
    }
    ASSERT_EQ(samples.size(), 900u);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // atanh undoes the tanh that the reference applies to a lone harmonic, so the raw values
        // can be weighted and added. In the unvoiced frame the sum is 0.25 + 1.5 x 0.00033333 =
        // 0.2505, and its tanh is about 0.2454.
        const double sum = 0.25 + 0.5 * std::atanh(parts[0][k]) - 2.0 * std::atanh(parts[1][k]) + 3.0 * std::atanh(parts[2][k]);
        ASSERT_NEAR(samples[k], std::tanh(sum), 1e-4) << "sample " << k;
    }
}

TEST(RorudiVurV3NativeSource, TheLongestCurveIsAnalysedIntoTheVocoderFrames) {
    NsParameters parameters = nsZeroParameters();
    parameters.linearWeights.assign(9, 0.3f);
    nsSetBasis(parameters.realBasis, 0, 1.0f);
    const RorudiVurV3NativeSource source(parameters);
    std::vector<float> f0(4000);
    // The pitch is 0 for 10 of every 50 frames and otherwise climbs from 90 to 379 Hz before
    // starting over.
    for (std::size_t j = 0; j < f0.size(); ++j) f0[j] = j % 50 < 10 ? 0.0f : 80.0f + static_cast<float>(j % 300);
    const std::vector<float> samples = source.waveform(f0);
    // 4000 frames x 300 samples is 1,200,000, and 1,200,000 / 5 + 1 gives the 240,001 spectrum
    // frames below.
    ASSERT_EQ(samples.size(), 1'200'000u);
    // tanh keeps samples within -1 and 1; the bound is inclusive because a float result can round
    // to exactly 1.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s) && std::abs(s) <= 1.0f; }));
    const std::vector<float> spectrum = source.spectrum(samples);
    EXPECT_EQ(RorudiVurV3NativeSource::frameCount(samples.size()), 240'001u);
    ASSERT_EQ(spectrum.size(), nsRows * 240'001u);
    EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float v) { return std::isfinite(v); }));
}

TEST(RorudiVurV3NativeSource, ThreadsSharingOneSourceGetTheSameSamples) {
    NsParameters parameters = nsZeroParameters();
    parameters.linearWeights = {0.9f, 0.5f, 0.3f, 0.2f, 0.1f, 0.1f, 0.05f, 0.05f, 0.02f};
    // Both bases are filled with varied values so that a disturbed sample or sum would change the
    // spectrum.
    for (std::size_t i = 0; i < 220; ++i) {
        parameters.realBasis[i] = std::cos(0.37f * static_cast<float>(i));
        parameters.imagBasis[i] = std::sin(0.23f * static_cast<float>(i));
    }
    const RorudiVurV3NativeSource source(parameters);
    std::vector<float> f0(120);
    for (std::size_t j = 0; j < f0.size(); ++j) f0[j] = j % 17 < 4 ? 0.0f : 95.0f + static_cast<float>(j);
    // Computed on this thread before the others start, as the undisturbed result.
    const std::vector<float> expected = source.spectrum(source.waveform(f0));
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Capturing the loop reference by reference binds to the vector element itself. `results`
        // has its final size already, so these references stay valid, and each thread writes its
        // own element without a lock.
        threads.emplace_back([&source, &f0, &result] { result = source.spectrum(source.waveform(f0)); });
    }
    for (auto& thread : threads) thread.join();
    // The comparison is exact: the same operations on the same input must give the same floats, so
    // no tolerance is needed.
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(RorudiVurV3NativeSource, RejectsPitchCurvesThatAreEmptyTooLongOrNotFinite) {
    const RorudiVurV3NativeSource source(nsSingleHarmonic(1));
    // One frame over the limit; the longest accepted curve, 4000 frames, has its own test above.
    std::vector<float> longest(4001, 100.0f);
    // The bad value stands first, inside or last, so a check that skips an end of the curve is
    // noticed.
    std::vector<float> nanFirst{nsNaN, 100.0f};
    std::vector<float> infinityInside{100.0f, nsInfinity, 100.0f};
    std::vector<float> negativeInfinityLast{100.0f, 100.0f, -nsInfinity};
    // Pointers keep the initializer list from copying the 4001-value vector.
    for (const std::vector<float>* f0 : {&longest, &nanFirst, &infinityInside, &negativeInfinityLast}) {
        nsExpectInvalidInput([&] { (void)source.waveform(*f0); }, "Expected 1...4000 finite F0 frames");
    }
    nsExpectInvalidInput([&] { (void)source.waveform({}); }, "Expected 1...4000 finite F0 frames");
}

// The spectrum of [1, 2, 3, 4, 5] under bases that sum each window into bin 0.
struct NsSumCase {
    const char* name;
    std::function<void(NsParameters&)> edit;
    float sign;            // of the waveform
    std::size_t bin;       // the bin that sums
    float expectedPhase;   // of that bin
};

TEST(RorudiVurV3NativeSource, AnalysesEdgeExtendedWindowsIntoMagnitudesAndPhases) {
    const float pi = std::numbers::pi_v<float>;
    // Were the imaginary row used in bin 0, the first frame would give 50 x sqrt(2) = 70.7 and a
    // phase of pi / 4 instead of 50 and 0. In bin 10 the real sum is -50, so the phase is pi; with
    // the imaginary row it would be 3 pi / 4.
    const NsSumCase cases[] = {
        {"real sum in bin 0", [](NsParameters& p) { nsSetBasis(p.realBasis, 0, 1.0f); }, 1.0f, 0, 0.0f},
        {"negated waveform", [](NsParameters& p) { nsSetBasis(p.realBasis, 0, 1.0f); }, -1.0f, 0, pi},
        {"bin 0 ignores its imaginary row",
         [](NsParameters& p) {
             nsSetBasis(p.realBasis, 0, 1.0f);
             nsSetBasis(p.imagBasis, 0, 1.0f);
         },
         1.0f, 0, 0.0f},
        {"bin 10 ignores its imaginary row",
         [](NsParameters& p) {
             nsSetBasis(p.realBasis, 10, -1.0f);
             nsSetBasis(p.imagBasis, 10, 1.0f);
         },
         1.0f, 10, pi},
    };
    const std::vector<float> waveform{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    for (const NsSumCase& c : cases) {
        SCOPED_TRACE(c.name);
        NsParameters parameters = nsZeroParameters();
        c.edit(parameters);
        const auto source = nsLoad(parameters);
        std::vector<float> signal = waveform;
        for (float& s : signal) s *= c.sign;
        const std::vector<float> spectrum = source.spectrum(signal);
        ASSERT_EQ(spectrum.size(), nsRows * 2);
        for (std::size_t bin = 0; bin < nsBins; ++bin) {
            SCOPED_TRACE("bin " + std::to_string(bin));
            const std::vector<float> magnitude = nsRow(spectrum, bin, 2);
            const std::vector<float> phase = nsRow(spectrum, nsBins + bin, 2);
            if (bin == c.bin) {
                // Ten copies of the first sample, the five samples, ten of the last: 10 + 15 + 25, then 5 + 15 + 50.
                EXPECT_FLOAT_EQ(magnitude[0], 50.0f);
                EXPECT_FLOAT_EQ(magnitude[1], 70.0f);
                // For a negative real sum, atan2 gives pi with an imaginary part of +0 but -pi
                // with -0. Expecting +pi therefore fixes the sign of that zero too.
                EXPECT_FLOAT_EQ(phase[0], c.expectedPhase);
                EXPECT_FLOAT_EQ(phase[1], c.expectedPhase);
            } else {
                // A bin whose sums are 0 has the magnitude sqrt(1e-14) = 1e-7, from a small
                // constant added under the root, and atan2(0, 0) = 0 as its phase.
                for (float m : magnitude) EXPECT_NEAR(m, 1e-7f, 1e-9f);
                for (float p : phase) EXPECT_EQ(p, 0.0f);
            }
        }
    }
}

TEST(RorudiVurV3NativeSource, EachFrameReadsItsOwnWindowOfTheExtendedSignal) {
    // Bin 1 reads window position 0, bin 2 position 19, bin 3 position 7 (real
    // part) with position 12 as its imaginary part.
    NsParameters parameters = nsZeroParameters();
    // A basis row with a single 1 passes one window position straight through, so each bin reveals
    // which sample the frame read there.
    parameters.realBasis[1 * 20 + 0] = 1.0f;
    parameters.realBasis[2 * 20 + 19] = 1.0f;
    parameters.realBasis[3 * 20 + 7] = 1.0f;
    parameters.imagBasis[3 * 20 + 12] = 1.0f;
    const RorudiVurV3NativeSource source(parameters);
    std::vector<float> waveform(23);
    // The samples run from -6.5 to 15.5 without touching 0. The first window position is negative
    // in frames 0 to 3 and positive in frame 4, so both phases, pi and 0, occur.
    for (std::size_t i = 0; i < waveform.size(); ++i) waveform[i] = static_cast<float>(i) - 6.5f;
    const auto extended = [&](std::size_t index) {
        // The subtraction is signed because the first ten indices lie before the waveform. Index 0
        // becomes -10 and reads sample 0; index 39, the last one used, becomes 29 and reads sample
        // 22.
        const auto position = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(index) - 10, 0, 22);
        return waveform[static_cast<std::size_t>(position)];
    };
    const std::vector<float> spectrum = source.spectrum(waveform);
    // 23 / 5 + 1 = 5; the three samples left over after the last full hop add no frame.
    const std::size_t frames = 5;
    ASSERT_EQ(spectrum.size(), nsRows * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const float first = extended(5 * i);
        const float last = extended(5 * i + 19);
        EXPECT_NEAR(spectrum[1 * frames + i], std::abs(first), 1e-6);
        EXPECT_FLOAT_EQ(spectrum[(nsBins + 1) * frames + i], first < 0 ? std::numbers::pi_v<float> : 0.0f);
        EXPECT_NEAR(spectrum[2 * frames + i], std::abs(last), 1e-6);
        const float re = extended(5 * i + 7);
        const float im = extended(5 * i + 12);
        EXPECT_NEAR(spectrum[3 * frames + i], std::hypot(re, im), 1e-5);
        // The imaginary sum is used with its own sign. Frame 0 reads -6.5 and -4.5, giving the
        // magnitude 7.906 and the phase -2.536; negating the imaginary part would turn the phase
        // to +2.536.
        EXPECT_NEAR(spectrum[(nsBins + 3) * frames + i], std::atan2(im, re), 1e-6);
    }
}

TEST(RorudiVurV3NativeSource, LongWaveformsMatchTheAnalysisWorkedOutInDoublePrecision) {
    // Over 2,000 frames, with random bases: every frame, at the start, the end
    // and everywhere between, equals the directly computed windowed sums.
    std::mt19937 random(81);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    NsParameters parameters = nsZeroParameters();
    for (float& value : parameters.realBasis) value = uniform(random);
    for (float& value : parameters.imagBasis) value = uniform(random);
    const RorudiVurV3NativeSource source(parameters);
    // 10,243 and 24,002 samples give 2049 and 4801 frames. Neither is a multiple of 5, so the end
    // of the waveform doesn't line up with a hop.
    for (std::size_t samples : {std::size_t{10'243}, std::size_t{24'002}}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        std::vector<float> waveform(samples);
        for (float& s : waveform) s = uniform(random);
        const std::size_t frames = samples / 5 + 1;
        const std::vector<float> spectrum = source.spectrum(waveform);
        ASSERT_EQ(spectrum.size(), nsRows * frames);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::size_t bin = 0; bin < nsBins; ++bin) {
                double re = 0.0, im = 0.0;
                for (std::size_t j = 0; j < 20; ++j) {
                    const auto position = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(5 * i + j) - 10, 0,
                                                                     static_cast<std::ptrdiff_t>(samples) - 1);
                    const double sample = waveform[static_cast<std::size_t>(position)];
                    re += parameters.realBasis[bin * 20 + j] * sample;
                    // The random bases also have imaginary values in bins 0 and 10; those must
                    // have no effect.
                    if (bin != 0 && bin != 10) im += parameters.imagBasis[bin * 20 + j] * sample;
                }
                const double magnitude = std::sqrt(re * re + im * im + 1e-14);
                const float gotMagnitude = spectrum[bin * frames + i];
                const float gotPhase = spectrum[(nsBins + bin) * frames + i];
                // The tolerance is relative for magnitudes above 1 and absolute below, so that
                // small sums are not held to a precision floats can't reach.
                bool ok = std::abs(gotMagnitude - magnitude) <= 1e-4 * std::max(1.0, magnitude);
                // Phases of tiny vectors are noise; wrap-around at pi is the same angle.
                if (magnitude > 1e-2) {
                    // remainder() brings the difference into -pi to pi: 3.1415 against -3.1415
                    // differs by 6.283, which becomes -0.0002.
                    const double difference = std::remainder(gotPhase - std::atan2(im, re), 2.0 * std::numbers::pi);
                    ok = ok && std::abs(difference) <= 1e-3;
                }
                // Counts every wrong bin but names just the first five; the larger case alone has
                // 4801 x 11 = 52,811 of them.
                if (!ok && wrong++ < 5) ADD_FAILURE() << "frame " << i << ", bin " << bin;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(RorudiVurV3NativeSource, SpectrumHasOneFramePerHopPlusOne) {
    const RorudiVurV3NativeSource source(nsZeroParameters());
    // The division rounds down, so 4 samples give 1 frame and 5 give 2. The 300 samples of one
    // pitch value give 61 frames and those of two give 121, not 122.
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {4, 1}, {5, 2}, {9, 2}, {10, 3}, {300, 61}, {600, 121}};
    for (const auto& [samples, frames] : cases) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        EXPECT_EQ(RorudiVurV3NativeSource::frameCount(samples), frames);
        // frameCount() and the real size must agree, since a caller can size its buffers from
        // frameCount() before it has a spectrum.
        EXPECT_EQ(source.spectrum(std::vector<float>(samples, 0.5f)).size(), nsRows * frames);
    }
}

TEST(RorudiVurV3NativeSource, RejectsEmptyOrNonFiniteWaveforms) {
    const RorudiVurV3NativeSource source(nsZeroParameters());
    const std::vector<float> cases[] = {{}, {nsNaN}, {1.0f, nsInfinity, 2.0f}, {1.0f, 2.0f, -nsInfinity}};
    for (const auto& waveform : cases) {
        nsExpectInvalidInput([&] { (void)source.spectrum(waveform); }, "Expected finite nonempty waveform");
    }
}

TEST(RorudiVurV3NativeSource, RejectsParametersOfTheWrongSizeOrNotFinite) {
    struct Case {
        const char* name;
        std::function<void(NsParameters&)> edit;
        bool inFile;  // JSON cannot hold NaN or infinity: those only come in as values
    };
    // Sizes are off by one on both sides of 9 and 220, and the non-finite values sit at a first or
    // last index, so the checks have to cover the full range.
    const Case cases[] = {
        {"8 weights", [](NsParameters& p) { p.linearWeights.pop_back(); }, true},
        {"10 weights", [](NsParameters& p) { p.linearWeights.push_back(0.0f); }, true},
        {"no weights", [](NsParameters& p) { p.linearWeights.clear(); }, true},
        {"219 real values", [](NsParameters& p) { p.realBasis.pop_back(); }, true},
        {"221 real values", [](NsParameters& p) { p.realBasis.push_back(0.0f); }, true},
        {"219 imaginary values", [](NsParameters& p) { p.imagBasis.pop_back(); }, true},
        {"221 imaginary values", [](NsParameters& p) { p.imagBasis.push_back(0.0f); }, true},
        {"NaN weight", [](NsParameters& p) { p.linearWeights[8] = nsNaN; }, false},
        {"infinite bias", [](NsParameters& p) { p.linearBias = -nsInfinity; }, false},
        {"NaN real value", [](NsParameters& p) { p.realBasis[219] = nsNaN; }, false},
        {"infinite imaginary value", [](NsParameters& p) { p.imagBasis[0] = nsInfinity; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NsParameters parameters = nsZeroParameters();
        c.edit(parameters);
        nsExpectInvalidInput([&] { RorudiVurV3NativeSource source(parameters); }, "Invalid native source parameters");
        // The file path must end in the same error as the direct one: a list of the wrong length
        // is valid JSON and is refused only once the parameters are checked.
        if (c.inFile) nsExpectInvalidInput([&] { (void)nsLoad(parameters); }, "Invalid native source parameters");
    }
}

TEST(RorudiVurV3NativeSource, NumbersBeyondAFloatFailInDecoding) {
    rorudivurfixtures::TemporaryFolder folder;
    const fs::path file = folder.path() / "native-source.json";
    const std::string bias = "\"linear_bias\":0.0";
    const std::string text = nsParametersJson(nsZeroParameters()).dump();
    // Without this check a change in how dump() formats the bias would make replace() below throw
    // for a reason unrelated to the test.
    ASSERT_NE(text.find(bias), std::string::npos);
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38. 1e999 exceeds even
    // a double, so the JSON parser itself refuses it; that is why two exception types are accepted
    // below.
    for (const char* number : {"1e39", "-1e39", "1e999"}) {
        SCOPED_TRACE(number);
        std::string edited = text;
        edited.replace(edited.find(bias), bias.size(), "\"linear_bias\":" + std::string(number));
        rorudivurfixtures::writeText(file, edited);
        try {
            RorudiVurV3NativeSource source(file);
            ADD_FAILURE() << "no error";
        } catch (const velora::DecodingError&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
}

TEST(RorudiVurV3NativeSource, PassesOnReadAndDecodingErrorsUnchanged) {
    rorudivurfixtures::TemporaryFolder folder;
    const fs::path file = folder.path() / "native-source.json";
    // This must come before the first write, while the file does not exist.
    EXPECT_THROW(RorudiVurV3NativeSource source(file), platform::FileError);

    rorudivurfixtures::writeText(file, "{\"linear_weights\": [1, 2");
    EXPECT_THROW(RorudiVurV3NativeSource source(file), nlohmann::json::parse_error);

    // Removing one key at a time shows that none has a default and that the error names the right
    // one.
    for (const char* key : {"linear_weights", "linear_bias", "real_basis", "imag_basis"}) {
        SCOPED_TRACE(key);
        nlohmann::json document = nsParametersJson(nsZeroParameters());
        document.erase(key);
        rorudivurfixtures::writeText(file, document.dump());
        try {
            RorudiVurV3NativeSource source(file);
            ADD_FAILURE() << "no error";
        } catch (const velora::DecodingError& error) {
            EXPECT_EQ(error.kind(), velora::DecodingError::Kind::keyNotFound);
            EXPECT_EQ(error.key(), key);
        }
    }

    nlohmann::json mistyped = nsParametersJson(nsZeroParameters());
    // A number inside a string is not converted, even though its text would parse.
    mistyped["linear_bias"] = "0.5";
    rorudivurfixtures::writeText(file, mistyped.dump());
    EXPECT_THROW(RorudiVurV3NativeSource source(file), velora::DecodingError);
}

TEST(RorudiVurV3NativeSource, LoadsTheFourKeysAndIgnoresOthers) {
    NsParameters parameters = nsZeroParameters();
    parameters.linearWeights = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    parameters.linearBias = -0.125f;
    // Different values at different places reveal a swapped basis or a shifted index; 219 is the
    // last element.
    parameters.realBasis[17] = 0.75f;
    parameters.imagBasis[219] = -3.5f;
    rorudivurfixtures::TemporaryFolder folder;
    const fs::path file = folder.path() / "native-source.json";
    nlohmann::json document = nsParametersJson(parameters);
    // Extra keys, a number and a text, must not disturb loading.
    document["sample_rate"] = 24000;
    document["comment"] = "exported";
    rorudivurfixtures::writeText(file, document.dump());
    const RorudiVurV3NativeSource source(file);
    EXPECT_EQ(source.parameters().linearWeights, parameters.linearWeights);
    EXPECT_EQ(source.parameters().linearBias, parameters.linearBias);
    EXPECT_EQ(source.parameters().realBasis, parameters.realBasis);
    EXPECT_EQ(source.parameters().imagBasis, parameters.imagBasis);
}

TEST(RorudiVurV3Error, TheMessageIsThePayload) {
    const std::pair<RorudiVurV3Error, RorudiVurV3Error::Kind> cases[] = {
        {RorudiVurV3Error::invalidInput("Invalid audio output"), RorudiVurV3Error::Kind::invalidInput},
        {RorudiVurV3Error::missingOutput("x_pre"), RorudiVurV3Error::Kind::missingOutput},
        {RorudiVurV3Error::missingModel("Static buckets"), RorudiVurV3Error::Kind::missingModel},
    };
    for (const auto& [error, kind] : cases) {
        EXPECT_EQ(error.kind(), kind);
        // what() carries the payload alone, with no prefix for the kind, so callers can compare it
        // directly.
        EXPECT_EQ(std::string(error.what()), error.payload());
    }
    EXPECT_EQ(std::string(cases[1].first.what()), "x_pre");
    // Equality needs both the kind and the payload to match: the same text under two kinds is
    // unequal.
    EXPECT_EQ(RorudiVurV3Error::missingModel("KokoroTail_v2"), RorudiVurV3Error::missingModel("KokoroTail_v2"));
    EXPECT_FALSE(RorudiVurV3Error::missingModel("x_pre") == RorudiVurV3Error::missingOutput("x_pre"));
}

}  // namespace
