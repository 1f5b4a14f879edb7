// The Cohere recogniser's front end: pre-emphasis, centred Hann-windowed DFT,
// Slaney mel bank, natural log and per-feature normalisation over the frames
// that carry audio, then fitting to the encoder's fixed frame count.
//
//   velora::CohereMelSpectrogram mel({16000, 400, 160, 128, 0, 8000, 0.97f, 2, 1e-6f, 1e-5f});
//   auto out = mel.compute(samples);                        // 128 rows of samples / 160 + 1 frames
//   auto fitted = velora::CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500);
//
// compute() uses the one transform of the instance: one caller at a time.
// Each frame is reduced to its mel energies as soon as it is transformed, so a
// call holds no spectrogram besides its result.
#pragma once

#include "platform/dsp/RealDFT.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {

// The transform of the configured length cannot be made.
class CohereMelSpectrogramError : public std::runtime_error {
public:
    // "vDSP.FFT setup failed for n=<nFFT>"
    explicit CohereMelSpectrogramError(std::int64_t nFFT);
};

class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate;
        int winLength;
        int hopLength;      // must be positive
        int nMels;
        float fMin;
        float fMax;
        float preemph;      // 0 switches pre-emphasis off
        float magPower;     // exponent of the spectral magnitude (2 gives power)
        float logZeroGuard; // added before the natural log
        float cmvnEpsilon;  // added to the standard deviation

        Config(int sampleRate, int winLength, int hopLength, int nMels, float fMin, float fMax, float preemph,
               float magPower, float logZeroGuard, float cmvnEpsilon)
            : sampleRate(sampleRate), winLength(winLength), hopLength(hopLength), nMels(nMels), fMin(fMin),
              fMax(fMax), preemph(preemph), magPower(magPower), logZeroGuard(logZeroGuard), cmvnEpsilon(cmvnEpsilon) {}
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // mel[bin][frame]
        int validFrames = 0;                  // leading frames that carry audio
    };

    struct Fitted {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    // The transforms made past this length would hold gigabytes: longer ones are refused.
    static constexpr std::int64_t maxFFTLength = std::int64_t{1} << 24;

    // Throws std::invalid_argument for a hopLength or nMels below 1 or 0, and
    // CohereMelSpectrogramError when the transform cannot be made.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(CohereMelSpectrogram&&) noexcept;
    CohereMelSpectrogram& operator=(CohereMelSpectrogram&&) noexcept;

    // samples / hopLength + 1 frames; never fails.
    Output compute(std::span<const float> audio) const;
    // The validFrames compute() reports for that many samples.
    int validFrameCount(std::int64_t samples) const noexcept;

    // Rows cut or zero-extended to fixedFrames values (the length of the first
    // row decides); featureLength = min(validFrames, fixedFrames). No rows: unchanged, 0.
    static Fitted padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

    // Slaney-scale triangular filters with Slaney area normalisation:
    // nMels rows of nFFT / 2 + 1 weights.
    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

    const Config& config() const noexcept { return config_; }
    int nFFT() const noexcept { return nFFT_; }
    const std::vector<float>& paddedWindow() const noexcept { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const noexcept { return melFilter_; }

private:
    // Bins [first, end) where a filter's weights may be non-zero.
    struct FilterSpan {
        int first = 0;
        int end = 0;
    };

    // Windows frame t of the pre-emphasised audio into the transform and runs it.
    void transformFrame(std::span<const float> audio, bool emphasise, std::int64_t t) const;
    // |X[k]|^magPower of the last transform into `spectrum`.
    void frameSpectrum(std::span<float> spectrum) const;
    void normalise(std::vector<std::vector<float>>& logMel, int validFrames) const;

    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::vector<FilterSpan> filterSpans_;
    std::unique_ptr<platform::dsp::RealDFT> fft_;
};

}  // namespace velora
