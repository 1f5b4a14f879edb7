/*
 * Checks the log-mel front end against a slow double-precision version of the same formulas. The
 * helpers build a repeatable signal, a Slaney filter bank and the log-mel values of one frame; the
 * tests then compare window, bank and frames with them, and cover frame counts, normalisation and
 * fitting to a fixed width. Normalisation would hide differences in level, so the comparison with
 * the reference uses audio of a single valid frame, which is left un-normalised. Fitting takes the
 * valid frame count from compute, so the two are tested together.
 */
#include "velora/asr/cohere/CohereMelSpectrogram.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

namespace velora {
namespace {

using Config = CohereMelSpectrogram::Config;

// The values are positional and must follow the order of the struct's fields. The tests below
// start from this set and change one or two fields by name.
Config modelConfig() { return Config{16000, 400, 160, 128, 0, 8000, 0.97, 2, 1e-6, 1e-5}; }

// A 440 Hz tone with a little deterministic noise.
std::vector<float> toneWithNoise(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform. The
        // shift on the next line keeps the upper 24 bits, because the low bits of such a generator
        // repeat after short periods, and the scaling maps them to [-1, 1).
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / double(1u << 24)) * 2.0 - 1.0;
        samples[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / 16000.0) +
                                        0.05 * noise);
    }
    return samples;
}

// The front end written plainly in double precision: one frame's log-mel values.
double slaneyMel(double hz) { return hz < 1000 ? 3 * hz / 200 : 15 + std::log(hz / 1000) / (std::log(6.4) / 27); }
// Inverse of slaneyMel. The linear and the logarithmic piece meet at 1000 Hz, where 3 * 1000 / 200
// = 15; 8000 Hz lies at about 45.2 mel.
double slaneyHz(double mel) { return mel >= 15 ? 1000 * std::exp((mel - 15) * (std::log(6.4) / 27)) : 200 * mel / 3; }

// Builds one triangle per mel filter over the nFFT / 2 + 1 spectrum bins. The nMels + 2 points are
// evenly spaced in mel, and filter m rises from point m to m + 1 and falls to m + 2, so neighbours
// overlap by half.
std::vector<std::vector<double>> referenceBank(const Config& c, int nFFT) {
    const int bins = nFFT / 2 + 1;
    std::vector<double> points(static_cast<std::size_t>(c.nMels) + 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = slaneyHz(slaneyMel(c.fMin) + double(i) * (slaneyMel(c.fMax) - slaneyMel(c.fMin)) / (c.nMels + 1));
    }
    std::vector<std::vector<double>> bank(static_cast<std::size_t>(c.nMels), std::vector<double>(bins, 0.0));
    for (std::size_t m = 0; m < bank.size(); ++m) {
        const double left = points[m], centre = points[m + 1], right = points[m + 2];
        for (int k = 0; k < bins; ++k) {
            const double f = double(c.sampleRate) * k / nFFT;
            if (f < left || f > right) continue;
            const double w = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
            // The factor 2 / (right - left) gives each triangle unit area in Hz, so wide filters
            // at high frequencies are lower than narrow ones.
            bank[m][static_cast<std::size_t>(k)] = w * 2 / (right - left);
        }
    }
    return bank;
}

std::vector<double> referenceFrame(const std::vector<float>& audio, const Config& c, int frame) {
    int nFFT = 1;
    while (nFFT < c.winLength) nFFT *= 2;
    std::vector<double> y(audio.begin(), audio.end());
    if (c.preemph != 0 && audio.size() >= 2) {
        // Reads the untouched input on both sides: taking y[i - 1] would feed an already
        // emphasised sample back in. The first sample has no predecessor and keeps its value.
        for (std::size_t i = 1; i < audio.size(); ++i) y[i] = double(audio[i]) - double(c.preemph) * audio[i - 1];
    }
    std::vector<double> windowed(static_cast<std::size_t>(nFFT), 0.0);
    const int offset = (nFFT - c.winLength) / 2;
    for (int n = 0; n < c.winLength; ++n) {
        // Frames are centred on frame * hopLength. For a window of 400 in an FFT of 512 the offset
        // is 56, so frame 0 reads samples -200 to 199, and positions outside the audio count as
        // zero. The signed type matters because the index starts below zero.
        const long source = long(frame) * c.hopLength + offset + n - nFFT / 2;
        const double sample = source >= 0 && source < long(y.size()) ? y[static_cast<std::size_t>(source)] : 0.0;
        const double hann = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (c.winLength - 1)));
        windowed[static_cast<std::size_t>(offset + n)] = sample * hann;
    }
    const auto bank = referenceBank(c, nFFT);
    std::vector<double> spectrum(static_cast<std::size_t>(nFFT / 2 + 1));
    // A direct DFT, quadratic in nFFT but without any FFT scaling or packing to get wrong. It is
    // affordable because a single frame is computed per call.
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < nFFT; ++n) {
            const double angle = -2 * std::numbers::pi * double(k) * n / nFFT;
            re += windowed[static_cast<std::size_t>(n)] * std::cos(angle);
            im += windowed[static_cast<std::size_t>(n)] * std::sin(angle);
        }
        spectrum[k] = std::pow(std::hypot(re, im), c.magPower);
    }
    std::vector<double> logMel(bank.size());
    for (std::size_t m = 0; m < bank.size(); ++m) {
        double energy = 0;
        for (std::size_t k = 0; k < spectrum.size(); ++k) energy += bank[m][k] * spectrum[k];
        // The guard keeps silence finite: with 1e-6 an energy of zero gives about -13.8 instead of
        // minus infinity.
        logMel[m] = std::log(energy + c.logZeroGuard);
    }
    return logMel;
}

TEST(CohereMelSpectrogramSetup, fftLengthIsTheNextPowerOfTwo) {
    // Exact powers stay as they are, 512 to 512, and one more doubles them, 513 to 1024. A window
    // length of 0 still gives an FFT of length 1 with one bin.
    const std::vector<std::pair<int, int>> cases{{0, 1}, {1, 1}, {2, 2}, {3, 4}, {257, 512}, {400, 512}, {512, 512}, {513, 1024}};
    for (auto [winLength, nFFT] : cases) {
        Config config = modelConfig();
        config.winLength = winLength;
        CohereMelSpectrogram mel(config);
        EXPECT_EQ(mel.nFFT(), nFFT) << "winLength " << winLength;
        EXPECT_EQ(mel.paddedWindow().size(), static_cast<std::size_t>(nFFT));
        EXPECT_EQ(mel.melFilter().size(), 128u);
        EXPECT_EQ(mel.melFilter().front().size(), static_cast<std::size_t>(nFFT / 2 + 1));
    }
}

TEST(CohereMelSpectrogramSetup, symmetricHannCentredInTheFrame) {
    CohereMelSpectrogram mel(modelConfig());
    const auto& window = mel.paddedWindow();
    for (int i = 0; i < 512; ++i) {
        // The padding is (512 - 400) / 2 = 56 on each side, so the window fills indices 56 to 455.
        if (i < 56 || i > 455) {
            EXPECT_EQ(window[static_cast<std::size_t>(i)], 0.0f) << i;
        } else {
            const double n = i - 56;
            EXPECT_NEAR(window[static_cast<std::size_t>(i)], 0.5 * (1 - std::cos(2 * std::numbers::pi * n / 399)), 1e-6) << i;
        }
    }
    EXPECT_GT(window[56 + 199], 0.9999f);
    // A symmetric window of even length has no single middle sample, so n = 199 and n = 200 share
    // the peak, slightly below 1.
    EXPECT_EQ(window[56 + 199], window[56 + 200]);
}

TEST(CohereMelSpectrogramSetup, slaneyBankMatchesThePlainFormula) {
    CohereMelSpectrogram mel(modelConfig());
    const auto reference = referenceBank(modelConfig(), 512);
    for (std::size_t m = 0; m < reference.size(); ++m) {
        const double peak = *std::max_element(reference[m].begin(), reference[m].end());
        // The lowest triangles are the narrowest, about 47 Hz wide against a bin spacing of 16000
        // / 512 = 31.25 Hz, so even they must catch a bin.
        ASSERT_GT(peak, 0.0) << "filter " << m << " is empty";
        for (std::size_t k = 0; k < reference[m].size(); ++k) {
            // The tolerance is relative to the filter's own peak, since the area scaling gives
            // filters different heights.
            EXPECT_NEAR(mel.melFilter()[m][k], reference[m][k], 1e-3 * peak) << m << "," << k;
        }
    }
}

TEST(CohereMelSpectrogramSetup, refusesConfigurationsItCannotServe) {
    auto withHop = [](int hop) {
        Config config = modelConfig();
        config.hopLength = hop;
        return config;
    };
    EXPECT_THROW(CohereMelSpectrogram{withHop(0)}, std::invalid_argument);
    EXPECT_THROW(CohereMelSpectrogram{withHop(-160)}, std::invalid_argument);
    Config negativeMels = modelConfig();
    negativeMels.nMels = -1;
    EXPECT_THROW(CohereMelSpectrogram{negativeMels}, std::invalid_argument);

    // INT_MAX rounds up to 2^31, which an int cannot hold, so the message also shows that the size
    // is worked out in a wider range. One past maxFFTLength rounds up to 2^25.
    const std::vector<std::pair<int, std::string>> huge{
        {INT_MAX, "vDSP.FFT setup failed for n=2147483648"},
        {static_cast<int>(CohereMelSpectrogram::maxFFTLength) + 1, "vDSP.FFT setup failed for n=33554432"},
    };
    for (const auto& [winLength, text] : huge) {
        Config config = modelConfig();
        config.winLength = winLength;
        try {
            CohereMelSpectrogram mel(config);
            ADD_FAILURE() << "built with winLength " << winLength;
        } catch (const CohereMelSpectrogramError& error) {
            EXPECT_EQ(std::string(error.what()), text);
        }
    }
}

TEST(CohereMelSpectrogramCompute, frameCountsByLength) {
    struct Case {
        std::size_t samples;
        std::size_t frames;
        int validFrames;
    };
    // There are samples / 160 valid frames, rounded down, and one more frame in the output: 159
    // samples give 0 and 1, 160 give 1 and 2. Empty audio still yields one zeroed frame.
    const std::vector<Case> cases{{0, 1, 0}, {100, 1, 0}, {159, 1, 0}, {160, 2, 1}, {200, 2, 1}, {560000, 3501, 3500}};
    CohereMelSpectrogram mel(modelConfig());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        const auto out = mel.compute(toneWithNoise(c.samples));
        ASSERT_EQ(out.mel.size(), 128u);
        EXPECT_EQ(out.validFrames, c.validFrames);
        EXPECT_EQ(mel.validFrameCount(static_cast<std::int64_t>(c.samples)), c.validFrames);
        bool trailingZero = true;
        // Starts out true when no frame is valid, because then there is no leading value to look
        // for.
        bool leadingNonZero = c.validFrames == 0;
        for (const auto& row : out.mel) {
            ASSERT_EQ(row.size(), c.frames);
            for (std::size_t t = static_cast<std::size_t>(c.validFrames); t < c.frames; ++t) trailingZero &= row[t] == 0.0f;
            if (c.validFrames > 0) leadingNonZero |= row[0] != 0.0f;
        }
        EXPECT_TRUE(trailingZero);
        EXPECT_TRUE(leadingNonZero);
    }
    EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogramCompute, unnormalisedFrameMatchesDoublePrecisionReference) {
    struct Case {
        const char* name;
        Config config;
    };
    Config plain = modelConfig();
    plain.preemph = 0;
    plain.magPower = 1;
    Config fullWindow = modelConfig();
    fullWindow.winLength = 512;
    Config narrow = modelConfig();
    narrow.winLength = 300;
    const std::vector<Case> cases{{"model", modelConfig()}, {"no pre-emphasis, magnitude", plain},
                                  {"window of nFFT", fullWindow}, {"window of 300", narrow}};
    // 200 samples at a hop of 160 make exactly one valid frame, the count at which normalisation
    // is skipped.
    const auto audio = toneWithNoise(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CohereMelSpectrogram mel(c.config);
        const auto out = mel.compute(audio);
        ASSERT_EQ(out.validFrames, 1);
        const auto reference = referenceFrame(audio, c.config, 0);
        for (std::size_t m = 0; m < reference.size(); ++m) {
            EXPECT_NEAR(out.mel[m][0], reference[m], 1e-4) << "bin " << m;
        }
    }
}

TEST(CohereMelSpectrogramCompute, oneSecondIsNormalisedPerBinAndFitted) {
    CohereMelSpectrogram mel(modelConfig());
    const auto out = mel.compute(toneWithNoise(16000));
    ASSERT_EQ(out.validFrames, 100);
    for (std::size_t m = 0; m < out.mel.size(); ++m) {
        const auto& row = out.mel[m];
        ASSERT_EQ(row.size(), 101u);
        double sum = 0, squares = 0;
        for (std::size_t t = 0; t < 100; ++t) sum += row[t];
        const double mean = sum / 100;
        for (std::size_t t = 0; t < 100; ++t) squares += (row[t] - mean) * (row[t] - mean);
        EXPECT_NEAR(mean, 0.0, 1e-5) << "bin " << m;
        // Dividing by 99 and not 100 matches the sample standard deviation; the population form
        // would miss 1.0 by about 0.005, more than the tolerance.
        EXPECT_NEAR(std::sqrt(squares / 99), 1.0, 1e-3) << "bin " << m;
        EXPECT_EQ(row[100], 0.0f) << "bin " << m;
    }

    const auto fitted = CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500);
    EXPECT_EQ(fitted.featureLength, 100);
    ASSERT_EQ(fitted.mel.size(), 128u);
    for (std::size_t m = 0; m < fitted.mel.size(); ++m) {
        const auto& row = fitted.mel[m];
        ASSERT_EQ(row.size(), 3500u);
        EXPECT_TRUE(std::equal(out.mel[m].begin(), out.mel[m].end(), row.begin()));
        // The valid frames fill columns 0 to 99, so 3500 - 100 = 3400 zeros follow, the
        // extractor's own zeroed frame included.
        EXPECT_EQ(std::count(row.begin() + 100, row.end(), 0.0f), 3400);
    }
}

TEST(CohereMelSpectrogramCompute, constantBinsBecomeZero) {
    CohereMelSpectrogram mel(modelConfig());
    // Silence gives each bin the same log value in all 100 valid frames. Subtracting the mean
    // leaves zero, and the zero deviation must not turn that into NaN.
    const auto out = mel.compute(std::vector<float>(16000, 0.0f));
    for (const auto& row : out.mel) {
        EXPECT_EQ(std::count(row.begin(), row.end(), 0.0f), 101);
    }
}

TEST(CohereMelSpectrogramCompute, preEmphasisNeedsTwoSamples) {
    // With hops of one and two samples a single frame stays un-normalised, so
    // the emphasis shows in its values.
    auto frameZero = [](std::vector<float> audio, int hop, float preemph) {
        Config config = modelConfig();
        config.hopLength = hop;
        config.preemph = preemph;
        const auto out = CohereMelSpectrogram(config).compute(audio);
        EXPECT_EQ(out.validFrames, 1);
        std::vector<float> column;
        for (const auto& row : out.mel) column.push_back(row[0]);
        return column;
    };
    EXPECT_EQ(frameZero({0.5f}, 1, 0.97f), frameZero({0.5f}, 1, 0.0f));
    // The second sample becomes 0.25 - 0.97 * 0.5 = -0.235, so the column changes. One lone sample
    // has nothing to subtract.
    EXPECT_NE(frameZero({0.5f, 0.25f}, 2, 0.97f), frameZero({0.5f, 0.25f}, 2, 0.0f));
}

TEST(CohereMelSpectrogramFit, padOrTruncateCases) {
    using Rows = std::vector<std::vector<float>>;
    struct Case {
        const char* name;
        Rows mel;
        int validFrames;
        int fixedFrames;
        Rows expected;
        int featureLength;
    };
    // The feature length is the smaller of the valid and the fixed frame count, so "longer" drops
    // from 4 to 3 while "exact" stays at 2. Without rows it is 0, whatever count was passed.
    const std::vector<Case> cases{
        {"no rows", {}, 5, 3, {}, 0},
        {"exact", {{1, 2, 3}, {4, 5, 6}}, 2, 3, {{1, 2, 3}, {4, 5, 6}}, 2},
        {"longer", {{1, 2, 3, 4}, {5, 6, 7, 8}}, 4, 3, {{1, 2, 3}, {5, 6, 7}}, 3},
        {"shorter", {{1, 2}, {3, 4}}, 1, 4, {{1, 2, 0, 0}, {3, 4, 0, 0}}, 1},
        {"no valid frame", {{0}}, 0, 2, {{0, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fitted = CohereMelSpectrogram::padOrTruncate(c.mel, c.validFrames, c.fixedFrames);
        EXPECT_EQ(fitted.mel, c.expected);
        EXPECT_EQ(fitted.featureLength, c.featureLength);
    }
    // 35 s: the last, zeroed frame is dropped.
    CohereMelSpectrogram mel(modelConfig());
    const auto out = mel.compute(toneWithNoise(560000));
    const auto fitted = CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500);
    EXPECT_EQ(fitted.featureLength, 3500);
    EXPECT_EQ(fitted.mel[7].size(), 3500u);
    EXPECT_TRUE(std::equal(fitted.mel[7].begin(), fitted.mel[7].end(), out.mel[7].begin()));
}

}  // namespace
}  // namespace velora
