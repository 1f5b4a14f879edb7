// The log-mel front end of the diarizers and streaming recognisers: Hann window,
// unnormalised DFT power spectrum, Slaney mel filterbank with Slaney area
// normalisation, optional preemphasis, and a floor before the natural log.
//
//   velora::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, velora::AudioMelSpectrogram::defaultPreemph,
//                                   16, 5.960464477539063e-08f, velora::AudioMelSpectrogram::LogFloorMode::additive, false);
//   auto features = mel.computeFlat(samples);   // 128 rows of numFrames values, band-major
//
// The flat operations reuse scratch buffers of the instance: one caller at a time.
#pragma once

#include "platform/dsp/RealDFT.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velora {

// Parameters that would make the front end read or write outside its buffers.
class AudioMelSpectrogramError : public std::exception {
public:
    enum class Kind { invalidSampleRate, invalidFFTSize, invalidHopLength, invalidWindowLength, invalidMelCount, outputTooLarge };

    explicit AudioMelSpectrogramError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

class AudioMelSpectrogram {
public:
    enum class LogFloorMode { additive, clamped };  // log(x + floor), log(max(x, floor))
    enum class PaddingMode { center, prePadded };   // nFFT/2 zeros on each side, or none

    static constexpr float defaultPreemph = 0.97f;
    // The most values one result may hold (1 GiB of floats, about 150 hours of
    // 128-band features at a 10 ms hop).
    static constexpr std::int64_t maxOutputValues = std::int64_t{1} << 28;

    struct Result {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][melLength], or empty
        std::int64_t melLength = 0;
    };
    struct FlatResult {
        std::vector<float> mel;
        std::int64_t melLength = 0;  // frames computed
        std::int64_t numFrames = 0;  // melLength raised to a multiple of padTo (1 for an empty result)
    };

    // Throws AudioMelSpectrogramError unless sampleRate >= 1, nFFT >= 1,
    // hopLength >= 1, 0 <= winLength <= nFFT and nMels >= 0. padTo is raised to at least 1.
    AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT, std::int64_t hopLength,
                        std::int64_t winLength, float preemph, std::int64_t padTo, float logFloor,
                        LogFloorMode logFloorMode, bool windowPeriodic);

    // Frames of winLength samples from the start of `audio` (no padding, no
    // preemphasis); an allocating path that leaves the scratch buffers alone.
    Result compute(std::span<const float> audio) const;

    // Centred frames; `mel` is nMels rows of numFrames values (band-major), the
    // columns past melLength zero. `lastAudioSample` precedes `audio` in the
    // stream and feeds preemphasis only. Throws AudioMelSpectrogramError
    // (outputTooLarge) when numFrames × max(nMels, 1) exceeds maxOutputValues.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);

    // As computeFlat, but frame-major (numFrames rows of nMels values), with a
    // choice of padding and optionally a fixed frame count: frames past the
    // signal then hold the log of the floor. Throws as computeFlat does.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                     std::optional<std::int64_t> expectedFrameCount = std::nullopt);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0) {
        return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center);
    }

    // As computeFlatTransposed with `frameCount` frames, into the caller's
    // buffers: `output` becomes numFrames rows of nMels values and `signal`
    // holds the padded signal. Buffers kept from call to call need no fresh
    // memory once grown. Returns numFrames (1 for an empty result, whose row is
    // zeros); throws as computeFlat does.
    std::int64_t computeFlatTransposedInto(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                           std::int64_t frameCount, std::vector<float>& signal,
                                           std::vector<float>& output);

    std::int64_t nFFT() const noexcept { return nFFT_; }
    std::int64_t hopLength() const noexcept { return hopLength_; }
    std::int64_t winLength() const noexcept { return winLength_; }
    std::int64_t nMels() const noexcept { return nMels_; }
    const std::vector<std::vector<float>>& getFilterbank() const noexcept { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const noexcept { return hannWindow_; }

    // The front end the diarizers and streaming recognisers share: 16 kHz,
    // 128 bands, 512-point FFT, hop 160, symmetric Hann window of 400,
    // log(x + 2^-24), padTo 1, with the given pre-emphasis.
    static AudioMelSpectrogram makeDefault(float preemph = defaultPreemph);

    static std::vector<float> createHannWindow(std::int64_t length, bool periodic);
    static std::vector<std::vector<float>> createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                std::int64_t sampleRate, float fMin, float fMax);
    static float hzToMel(float hz);
    static float melToHz(float mel);

private:
    FlatResult emptyResult() const;
    // `frames` raised to a multiple of padTo; throws outputTooLarge as documented.
    std::int64_t paddedFrameCount(std::int64_t frames) const;
    std::vector<float> paddedSignal(std::span<const float> audio, float lastAudioSample, std::int64_t pad) const;
    // The same into `padded`, resized to fit; only its zero padding and the signal are written.
    void paddedSignalInto(std::span<const float> audio, float lastAudioSample, std::int64_t pad,
                          std::vector<float>& padded) const;
    // Windows frame t of the padded signal into the transform's input, transforms
    // it and leaves the log-mel values in melEnergies_.
    void computeFrame(const std::vector<float>& padded, std::int64_t t);
    float logWithFloor(float energy) const noexcept;

    std::int64_t sampleRate_;
    std::int64_t nFFT_;
    std::int64_t hopLength_;
    std::int64_t winLength_;
    float fMin_ = 0;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    std::int64_t nMels_;
    std::int64_t padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    // Each band's non-zero weights, [bandStart_[b], bandStart_[b] + bandWeights_[b].size()):
    // a band covers a few bins, so the projection skips the zeros of the dense matrix.
    std::vector<std::int64_t> bandStart_;
    std::vector<std::vector<float>> bandWeights_;
    std::unique_ptr<platform::dsp::RealDFT> dft_;
    std::vector<float> powerSpec_;
    std::vector<float> melEnergies_;
};

}  // namespace velora
