// The normalised log-mel spectrogram the StyleTTS2 reference encoder reads:
// a zero-padded Hann window, reflect padding of half a transform at each end,
// the power spectrum, HTK mel bands without area normalisation, then
// (ln(epsilon + energy) - mean) / std. The filterbank is laid out for
// `filterSampleRate`, which need not be the audio's rate.
//
//   StyleTTS2MelExtractor mel(2048, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f);
//   auto [values, frames] = mel.compute(samples);   // band-major, 80 x frames
#pragma once

#include "platform/dsp/RealDFT.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velora {

class StyleTTS2MelExtractor {
public:
    // Throws std::invalid_argument for sizes that cannot make a spectrogram
    // (non-positive transform, hop or band count, a window longer than the
    // transform).
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    struct Result {
        std::vector<float> mel;  // band b, frame j at b x frames + j
        std::int64_t frames = 0;
    };
    // Any number of samples, none included. Uses the extractor's transform
    // buffers: one call at a time per extractor.
    Result compute(std::span<const float> audio);

    int nFFT() const noexcept { return nFFT_; }
    int winLength() const noexcept { return winLength_; }
    int hopLength() const noexcept { return hopLength_; }
    int nMels() const noexcept { return nMels_; }
    int nFreqBins() const noexcept { return nFreqBins_; }
    const std::vector<float>& window() const noexcept { return window_; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return filterbank_; }

    // nFFT values: a periodic Hann window of winLength centred in zeros.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    // nMels x (nFFT / 2 + 1) triangle weights, band-major, peaks at 1.
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);
    // `pad` mirrored samples at each end, the edges not repeated; indices are
    // clamped into short signals; no samples give 2 x pad zeros.
    static std::vector<float> reflectPad(std::span<const float> x, std::size_t pad);

private:
    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    int nFreqBins_;
    std::vector<float> window_;
    std::vector<float> filterbank_;
    // Per band, the first and one-past-last bin with a non-zero weight.
    std::vector<std::pair<int, int>> bandRanges_;
    std::unique_ptr<platform::dsp::RealDFT> dft_;
};

}  // namespace velora
