/*
 * Computes a normalised log-mel matrix from samples. The constructor prepares what does not depend
 * on the audio: the padded window, the filterbank, the non-zero bin range of each band and the
 * DFT. compute() then pads the signal, windows one transform length per hop, takes its power
 * spectrum, weighs it into bands and normalises the logarithm. The static helpers touch no
 * members, while compute() writes into the buffers of dft_.
 */
#include "velora/tts/styletts2/StyleTTS2MelExtractor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

// The HTK mel formula, with its inverse below: 0 Hz is 0 mel and 700 Hz is 2595 x log10(2), about
// 781 mel.
float hzToMel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float melToHz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

// Rises from 0 at lower to 1 at centre and falls back to 0 at upper. With edges 100, 200 and 400,
// f = 150 gives 0.5 and f = 250 gives 0.75. A side of zero width yields 0 instead of dividing by
// zero.
float triangleWeight(float f, float lower, float centre, float upper) {
    if (f < lower || f > upper) return 0.0f;
    float weight = 0.0f;
    if (f <= centre) {
        if (centre - lower > 0.0f) weight = (f - lower) / (centre - lower);
    } else if (upper - centre > 0.0f) {
        weight = (upper - f) / (upper - centre);
    }
    return weight > 0.0f ? weight : 0.0f;
}

void requireSetting(bool condition, const std::string& what) {
    if (!condition) throw std::invalid_argument("StyleTTS2MelExtractor: " + what);
}

}  // namespace

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    // The two bounds together also rule out a negative nFFT, which would turn into a huge vector
    // size below.
    requireSetting(winLength >= 0 && winLength <= nFFT, "window length " + std::to_string(winLength) +
                                                            " does not fit a transform of " + std::to_string(nFFT));
    std::vector<float> window(static_cast<std::size_t>(nFFT), 0.0f);
    // For 1200 in 2048 this leaves 424 zeros on each side; an odd difference puts the extra zero
    // at the end.
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i) {
        // Dividing by winLength, not winLength - 1, makes the window periodic: length 4 gives 0,
        // 0.5, 1, 0.5.
        const float angle = static_cast<float>(i) * 6.283185f / static_cast<float>(winLength);
        window[static_cast<std::size_t>(offset + i)] = 0.5f * (1.0f - std::cos(angle));
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin,
                                                           float fMax) {
    const int bins = nFFT / 2 + 1;
    const float binWidth = sampleRate / static_cast<float>(nFFT);
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    // Two more edges than bands: band b runs from edge b over its peak at b + 1 to b + 2, so each
    // peak lies where the next band starts.
    std::vector<float> hz(static_cast<std::size_t>(nMels) + 2);
    for (std::size_t i = 0; i < hz.size(); ++i) {
        const float fraction = static_cast<float>(i) / static_cast<float>(nMels + 1);
        hz[i] = melToHz(melMin + (melMax - melMin) * fraction);
    }
    std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    for (int b = 0; b < nMels; ++b) {
        const auto band = static_cast<std::size_t>(b);
        for (int k = 0; k < bins; ++k) {
            const float f = static_cast<float>(k) * binWidth;
            weights[band * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
                triangleWeight(f, hz[band], hz[band + 1], hz[band + 2]);
        }
    }
    return weights;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> x, std::size_t pad) {
    if (pad == 0) return {x.begin(), x.end()};
    const std::size_t n = x.size();
    // Handled apart because n - 1 below would wrap around for an empty signal.
    if (n == 0) return std::vector<float>(2 * pad, 0.0f);
    std::vector<float> out(n + 2 * pad);
    // For 1 2 3 4 and pad 2 the result is 3 2 1 2 3 4 3 2. A single sample is simply repeated
    // throughout.
    for (std::size_t i = 0; i < pad; ++i) out[i] = x[std::min(n - 1, pad - i)];
    std::copy(x.begin(), x.end(), out.begin() + static_cast<std::ptrdiff_t>(pad));
    for (std::size_t t = 0; t < pad; ++t) {
        // max(n - 2 - t, 0) without going below zero in unsigned arithmetic.
        out[pad + n + t] = x[n >= t + 2 ? n - 2 - t : 0];
    }
    return out;
}

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std),
      logEps_(logEpsilon), nFreqBins_(nFFT / 2 + 1) {
    // These checks come first because the filterbank divides by nFFT and compute() divides by the
    // hop length. The window length is checked in hannWindowPadded().
    requireSetting(nFFT > 0, "transform length must be positive, got " + std::to_string(nFFT));
    requireSetting(hopLength > 0, "hop length must be positive, got " + std::to_string(hopLength));
    requireSetting(nMels > 0, "band count must be positive, got " + std::to_string(nMels));
    window_ = hannWindowPadded(winLength, nFFT);
    const auto rate = static_cast<float>(filterSampleRate);
    // Bin k counts as k x rate / nFFT here. With 16000 and 2048, bin 128 is weighted as 1000 Hz,
    // although in 24 kHz audio it holds 1500 Hz.
    filterbank_ = htkMelFilterbank(nMels, nFFT, rate, 0.0f, rate * 0.5f);
    bandRanges_.resize(static_cast<std::size_t>(nMels));
    for (int b = 0; b < nMels; ++b) {
        const float* row = filterbank_.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(nFreqBins_);
        // Trims zero weights at both ends so that compute() sums only the bins under the triangle.
        // A band that covers no bin ends with first == last and sums nothing.
        int first = 0;
        while (first < nFreqBins_ && row[first] == 0.0f) ++first;
        int last = nFreqBins_;
        while (last > first && row[last - 1] == 0.0f) --last;
        bandRanges_[static_cast<std::size_t>(b)] = {first, last};
    }
    dft_ = platform::dsp::RealDFT::make(static_cast<std::size_t>(nFFT));
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) {
    const auto padded = reflectPad(audio, static_cast<std::size_t>(nFFT_ / 2));
    const auto n = static_cast<std::size_t>(nFFT_);
    // An even transform length is filled by the padding alone, so even empty audio gives one
    // frame. With length 5 and no samples the padding gives only 4 values, hence no frames.
    if (padded.size() < n) return {};
    // A remainder shorter than a hop adds no frame: 24000 samples with transform 2048 and hop 300
    // give 24000 / 300 + 1 = 81.
    const auto frames = static_cast<std::int64_t>((padded.size() - n) / static_cast<std::size_t>(hopLength_) + 1);
    Result result{std::vector<float>(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames)), frames};
    std::vector<float> power(static_cast<std::size_t>(nFreqBins_), 0.0f);
    for (std::int64_t j = 0; j < frames; ++j) {
        // Without a transform, power stays zero and every value is the same as for silence.
        if (dft_) {
            const float* frame = padded.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(hopLength_);
            auto input = dft_->input();
            for (std::size_t i = 0; i < n; ++i) input[i] = frame[i] * window_[i];
            dft_->execute();
            dft_->powerSpectrum(power);
        }
        for (int b = 0; b < nMels_; ++b) {
            const float* row = filterbank_.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(nFreqBins_);
            const auto [first, last] = bandRanges_[static_cast<std::size_t>(b)];
            float energy = 0.0f;
            for (int k = first; k < last; ++k) energy += row[k] * power[static_cast<std::size_t>(k)];
            // logEps_ keeps the logarithm finite at zero energy: with 1e-5, mean -4 and std 4,
            // silence becomes (-11.51 + 4) / 4, about -1.88.
            const float value = (std::log(logEps_ + energy) - mean_) / std_;
            result.mel[static_cast<std::size_t>(b) * static_cast<std::size_t>(frames) + static_cast<std::size_t>(j)] =
                value;
        }
    }
    return result;
}

}  // namespace velora
