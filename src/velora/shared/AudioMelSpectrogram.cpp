/*
 * Computes log-mel spectrograms: windowed frames of audio go through a real DFT, the power
 * spectrum is weighted by triangular mel bands, and the logarithm of each band's energy is stored.
 * The constructor checks the parameters and builds the window and filterbank that the operations
 * share. compute() works on the raw audio with local scratch, while the flat operations first
 * apply pre-emphasis and padding, then call computeFrame for each frame. computeFrame leaves its
 * result in members, so each frame has to be copied out before the next, and the flat operations
 * on one object must not run at the same time.
 */
#include "velora/shared/AudioMelSpectrogram.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace {

// The single-precision constants of the Slaney mel scale; the system's features
// were computed with exactly these values.
constexpr float twoPi = 6.283185f;
// Below this frequency the scale is linear, above it logarithmic. The two pieces meet here at
// breakMel, so hzToMel and melToHz have to switch at matching points.
constexpr float breakHz = 1000.0f;
constexpr float hzPerMel = 66.666664f;       // 200 / 3
constexpr float logStep = 0.068751775f;      // ln(6.4) / 27
constexpr float breakMel = 15.000001f;       // 1000 / 66.666664 in float

}  // namespace

const char* AudioMelSpectrogramError::what() const noexcept {
    switch (kind_) {
        case Kind::invalidSampleRate: return "Mel spectrogram sample rate must be at least 1 Hz.";
        case Kind::invalidFFTSize: return "Mel spectrogram FFT size must be at least 1.";
        case Kind::invalidHopLength: return "Mel spectrogram hop length must be at least 1.";
        case Kind::invalidWindowLength: return "Mel spectrogram window length must lie between 0 and the FFT size.";
        case Kind::invalidMelCount: return "Mel spectrogram band count must not be negative.";
        case Kind::outputTooLarge: return "Mel spectrogram output would exceed 268435456 values.";
    }
    return "Invalid mel spectrogram parameters.";
}

AudioMelSpectrogram AudioMelSpectrogram::makeDefault(float preemph) {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, preemph, 1, 5.960464477539063e-08f, LogFloorMode::additive,
                               false);
}

AudioMelSpectrogram::AudioMelSpectrogram(std::int64_t sampleRate, std::int64_t nMels, std::int64_t nFFT,
                                         std::int64_t hopLength, std::int64_t winLength, float preemph,
                                         std::int64_t padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(std::max<std::int64_t>(1, padTo)),
      windowPeriodic_(windowPeriodic) {
    using Kind = AudioMelSpectrogramError::Kind;
    // These checks come before the tables are built, since the values become vector sizes and
    // divisors. padTo is not rejected but raised to 1 above, which keeps the division in
    // paddedFrameCount valid.
    if (sampleRate < 1) throw AudioMelSpectrogramError(Kind::invalidSampleRate);
    if (nFFT < 1) throw AudioMelSpectrogramError(Kind::invalidFFTSize);
    if (hopLength < 1) throw AudioMelSpectrogramError(Kind::invalidHopLength);
    if (winLength < 0 || winLength > nFFT) throw AudioMelSpectrogramError(Kind::invalidWindowLength);
    if (nMels < 0) throw AudioMelSpectrogramError(Kind::invalidMelCount);

    hannWindow_ = createHannWindow(winLength_, windowPeriodic_);
    melFilterbank_ = createMelFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
    // Each band is nonzero only over a short run of bins, so computeFrame gets just that run and
    // its starting bin. A band that contains no bin has first at the end and last at the
    // beginning; the comparison then stores an empty run instead of an inverted range, and its
    // energy is 0.
    for (const auto& band : melFilterbank_) {
        const auto first = std::find_if(band.begin(), band.end(), [](float w) { return w != 0.0f; });
        const auto last = std::find_if(band.rbegin(), band.rend(), [](float w) { return w != 0.0f; }).base();
        bandStart_.push_back(first - band.begin());
        bandWeights_.emplace_back(first, first < last ? last : first);
    }
    dft_ = platform::dsp::RealDFT::make(static_cast<std::size_t>(nFFT_));
    powerSpec_.assign(static_cast<std::size_t>(nFFT_ / 2 + 1), 0.0f);
    melEnergies_.assign(static_cast<std::size_t>(nMels_), 0.0f);
}

// A periodic window divides by length and leaves out the closing zero, a symmetric one divides by
// length - 1. Length 4 periodic gives 0, 0.5, 1, 0.5; length 5 symmetric gives the same values and
// a final 0. Length 0 gives an empty window.
std::vector<float> AudioMelSpectrogram::createHannWindow(std::int64_t length, bool periodic) {
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    for (std::size_t i = 0; i < window.size(); ++i) {
        window[i] = (1.0f - std::cos((static_cast<float>(i) * twoPi) / denominator)) * 0.5f;
    }
    return window;
}

// Linear example: 500 Hz / 66.666664 is about 7.5 mel. Logarithmic example: 6400 Hz gives ln(6.4)
// / logStep = 27, plus 15, so about 42 mel.
float AudioMelSpectrogram::hzToMel(float hz) {
    return hz >= breakHz ? std::log(hz / breakHz) / logStep + breakMel : hz / hzPerMel;
}

float AudioMelSpectrogram::melToHz(float mel) {
    return mel >= breakMel ? std::exp((mel - breakMel) * logStep) * breakHz : mel * hzPerMel;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(std::int64_t nFFT, std::int64_t nMels,
                                                                          std::int64_t sampleRate, float fMin,
                                                                          float fMax) {
    const float melMin = hzToMel(fMin);
    const float melMax = hzToMel(fMax);
    // Band edges lie evenly spaced in mel, not in Hz. Each band uses three neighbouring points, so
    // nMels bands need nMels + 2 of them: 130 for 128 bands.
    std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
    for (std::size_t i = 0; i < hz.size(); ++i) {
        hz[i] = melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    }
    const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
    std::vector<float> frequency(bins);
    for (std::size_t j = 0; j < bins; ++j) {
        // Centre frequency of each bin: at 16000 Hz with 512 points the bins are 31.25 Hz apart
        // and the last one, 256, lies at 8000 Hz.
        frequency[j] = (static_cast<float>(sampleRate) * static_cast<float>(j)) / static_cast<float>(nFFT);
    }
    std::vector<std::vector<float>> filterbank(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
    for (std::size_t band = 0; band < filterbank.size(); ++band) {
        const float left = hz[band];
        const float centre = hz[band + 1];
        const float right = hz[band + 2];
        // Scales each triangle to unit area: its peak is 2 / (right - left), so wide high bands do
        // not collect more energy merely by being wide.
        const float enorm = 2.0f / (right - left);
        for (std::size_t j = 0; j < bins; ++j) {
            const float f = frequency[j];
            // A bin exactly at the centre belongs to the falling side, where it gets the full peak
            // weight. Bins outside left...right keep the 0 they were created with.
            if (left <= f && f < centre) {
                filterbank[band][j] = (enorm * (f - left)) / (centre - left);
            } else if (centre <= f && f <= right) {
                filterbank[band][j] = (enorm * (right - f)) / (right - centre);
            }
        }
    }
    return filterbank;
}

// Keeps silence finite: with the floor of makeDefault, energy 0 gives about -16.64 in both modes.
// The additive mode shifts every energy slightly, the other leaves energies above the floor
// untouched and also maps NaN to the floor, because the comparison is then false.
float AudioMelSpectrogram::logWithFloor(float energy) const noexcept {
    if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
    return std::log(energy > logFloor_ ? energy : logFloor_);
}

// Zero valid frames, yet one padded frame of zeros, so the output still holds nMels values.
// computeFlatTransposedInto returns the same shape for empty input.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::emptyResult() const {
    return FlatResult{std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
}

// Rounds the frame count up to a multiple of padTo_: 101 frames with padTo 16 make 7 blocks, so
// 112.
std::int64_t AudioMelSpectrogram::paddedFrameCount(std::int64_t frames) const {
    // Frame counts and padTo may come from a caller's configuration: every step is
    // checked, as a wrapped size would be written far past the end of the output.
    const std::int64_t blocks = frames / padTo_ + (frames % padTo_ != 0 ? 1 : 0);
    std::int64_t padded = 0;
    std::int64_t values = 0;
    // At least one band is assumed, so the limit bounds the frame count even when nMels_ is 0.
    if (__builtin_mul_overflow(blocks, padTo_, &padded) || __builtin_mul_overflow(padded, std::max<std::int64_t>(nMels_, 1), &values) ||
        values > maxOutputValues) {
        throw AudioMelSpectrogramError(AudioMelSpectrogramError::Kind::outputTooLarge);
    }
    return padded;
}

std::vector<float> AudioMelSpectrogram::paddedSignal(std::span<const float> audio, float lastAudioSample,
                                                     std::int64_t pad) const {
    std::vector<float> padded;
    paddedSignalInto(audio, lastAudioSample, pad, padded);
    return padded;
}

// Lays out pad zeros, the audio, and pad zeros again, with pre-emphasis applied on the way. The
// audio must not be empty when pre-emphasis is on, as its first sample is read; the flat
// operations return before that. It must not be a view into padded either, because the resize can
// move that storage.
void AudioMelSpectrogram::paddedSignalInto(std::span<const float> audio, float lastAudioSample, std::int64_t pad,
                                           std::vector<float>& padded) const {
    const auto zeros = static_cast<std::size_t>(pad);
    padded.resize(audio.size() + 2 * zeros);
    // A reused vector keeps old samples through resize, so both margins have to be cleared each
    // time.
    std::fill_n(padded.begin(), zeros, 0.0f);
    std::fill(padded.end() - static_cast<std::ptrdiff_t>(zeros), padded.end(), 0.0f);
    float* y = padded.data() + pad;
    if (preemph_ == 0.0f) {
        std::copy(audio.begin(), audio.end(), y);
        return;
    }
    // The sample before this chunk comes from the caller, so a stream cut into chunks is filtered
    // as if it were whole. With preemph 0.97, a previous sample of 0.5 and a first sample of 0.5,
    // the result is 0.015.
    y[0] = audio[0] - preemph_ * lastAudioSample;
    for (std::size_t k = 1; k < audio.size(); ++k) y[k] = audio[k] - preemph_ * audio[k - 1];
}

// Fills melEnergies_ for frame t, using powerSpec_ and the DFT input as scratch. The window sits
// in the middle of the nFFT_ span: 512 points and a window of 400 give offset 56, so frame 2 at
// hop 160 reads from sample 376.
void AudioMelSpectrogram::computeFrame(const std::vector<float>& padded, std::int64_t t) {
    const auto length = static_cast<std::int64_t>(padded.size());
    const std::int64_t offset = (nFFT_ - winLength_) / 2;
    const std::int64_t start = t * hopLength_ + offset;
    // Shrinks to what is left of the signal, and turns zero or negative once the frame starts past
    // its end. Such a frame stays all zeros and yields the floor value, which allows a caller to
    // ask for more frames than the audio fills.
    const std::int64_t count = std::min(length - start, winLength_);
    // Without a transform the power is set to zero, so the bands still get defined values instead
    // of those of the previous frame.
    if (!dft_) {
        std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
    } else {
        float* frame = dft_->input().data();
        std::fill(frame, frame + nFFT_, 0.0f);
        if (count > 0) {
            const float* source = padded.data() + start;
            const float* window = hannWindow_.data();
            float* target = frame + offset;
            for (std::int64_t k = 0; k < count; ++k) target[k] = source[k] * window[k];
        }
        dft_->execute();
        dft_->powerSpectrum(powerSpec_);
    }
    for (std::size_t band = 0; band < bandWeights_.size(); ++band) {
        const float* power = powerSpec_.data() + bandStart_[band];
        const auto& weights = bandWeights_[band];
        float energy = 0.0f;
        for (std::size_t k = 0; k < weights.size(); ++k) energy += weights[k] * power[k];
        melEnergies_[band] = logWithFloor(energy);
    }
}

// Applies neither pre-emphasis nor padding, and puts the window at the start of the DFT input
// rather than in its middle. Its values therefore differ from those of the flat operations for the
// same audio.
AudioMelSpectrogram::Result AudioMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Division truncates towards zero, so audio short of the window by less than one hop still
    // gives a frame: 300 samples, window 400 and hop 160 give -100 / 160 = 0, plus 1. The test s <
    // n below leaves the rest of that frame at zero.
    const std::int64_t frames = (n - winLength_) / hopLength_ + 1;
    if (frames <= 0) return Result{};
    // A transform of its own keeps this path independent of the flat operations' scratch.
    auto dft = platform::dsp::RealDFT::make(static_cast<std::size_t>(nFFT_));
    Result result;
    result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_),
                                                         std::vector<float>(static_cast<std::size_t>(frames))));
    std::vector<float> power(static_cast<std::size_t>(nFFT_ / 2 + 1), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        if (dft) {
            auto frame = dft->input();
            std::fill(frame.begin(), frame.end(), 0.0f);
            for (std::int64_t j = 0; j < winLength_; ++j) {
                const std::int64_t s = t * hopLength_ + j;
                if (s < n) frame[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(s)] * hannWindow_[static_cast<std::size_t>(j)];
            }
            dft->execute();
            dft->powerSpectrum(power);
        }
        for (std::size_t band = 0; band < melFilterbank_.size(); ++band) {
            float energy = 0.0f;
            for (std::size_t k = 0; k < power.size(); ++k) energy += melFilterbank_[band][k] * power[k];
            result.mel[0][band][static_cast<std::size_t>(t)] = logWithFloor(energy);
        }
    }
    result.melLength = frames;
    return result;
}

// Stores band after band: the value for band b at frame t is at b * padded + t. With 16000
// samples, 512 points, window 400 and hop 160, the padded length is 16512 and (16512 - 400) / 160
// + 1 gives 101 frames. Columns beyond the real frames stay zero.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t pad = nFFT_ / 2;
    const std::int64_t length = n + 2 * pad;
    const std::int64_t frames = (length - winLength_) / hopLength_ + 1;
    if (frames <= 0 || audio.empty()) return emptyResult();
    const std::int64_t padded = paddedFrameCount(frames);
    const auto signal = paddedSignal(audio, lastAudioSample, pad);
    std::vector<float> output(static_cast<std::size_t>(nMels_ * padded), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        computeFrame(signal, t);
        for (std::int64_t band = 0; band < nMels_; ++band) {
            output[static_cast<std::size_t>(band * padded + t)] = melEnergies_[static_cast<std::size_t>(band)];
        }
    }
    return FlatResult{std::move(output), frames, padded};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                          float lastAudioSample,
                                                                          PaddingMode paddingMode,
                                                                          std::optional<std::int64_t> expectedFrameCount) {
    const auto n = static_cast<std::int64_t>(audio.size());
    // Pre-padded audio already carries its margins, so a frame counts as its full nFFT_ span:
    // 16000 samples give 15488 / 160 + 1 = 97 frames, against 101 when the margins are added here.
    // An expected count replaces either figure.
    const std::int64_t naturalFrames = paddingMode == PaddingMode::prePadded
        ? std::max<std::int64_t>(0, (n - nFFT_) / hopLength_ + 1)
        : (n + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
    const std::int64_t frames = expectedFrameCount.value_or(naturalFrames);
    if (frames <= 0 || audio.empty()) return emptyResult();
    std::vector<float> signal;
    std::vector<float> output;
    const std::int64_t padded = computeFlatTransposedInto(audio, lastAudioSample, paddingMode, frames, signal, output);
    return FlatResult{std::move(output), frames, padded};
}

// Stores frame after frame, the value for band b at frame t being at t * nMels_ + b, and returns
// the padded frame count. Both vectors belong to the caller and keep their capacity, so repeated
// calls of similar size need no new allocation.
std::int64_t AudioMelSpectrogram::computeFlatTransposedInto(std::span<const float> audio, float lastAudioSample,
                                                            PaddingMode paddingMode, std::int64_t frameCount,
                                                            std::vector<float>& signal, std::vector<float>& output) {
    if (frameCount <= 0 || audio.empty()) {
        output.assign(static_cast<std::size_t>(nMels_), 0.0f);
        return 1;
    }
    const std::int64_t padded = paddedFrameCount(frameCount);
    const std::int64_t pad = paddingMode == PaddingMode::prePadded ? 0 : nFFT_ / 2;
    paddedSignalInto(audio, lastAudioSample, pad, signal);
    output.resize(static_cast<std::size_t>(padded * nMels_));
    for (std::int64_t t = 0; t < frameCount; ++t) {
        computeFrame(signal, t);
        std::copy(melEnergies_.begin(), melEnergies_.end(), output.begin() + t * nMels_);
    }
    // resize leaves old values in a reused output, so the padding frames are cleared here; the
    // real frames were all overwritten in the loop.
    std::fill(output.begin() + frameCount * nMels_, output.end(), 0.0f);
    return padded;
}

}  // namespace velora
