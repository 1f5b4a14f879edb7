/*
 * Turns 16 kHz samples into a [1, nMels, frames] array for the encoder. make configures the
 * spectrogram engine and stores the same band count beside it; melSpectrogram checks that the two
 * still agree, runs the engine and transposes its output. It passes no earlier audio to the
 * engine, so continuity between chunks is up to the caller.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelExtractor.h"

#include <stdexcept>
#include <string>

namespace velora {

namespace {

constexpr std::int64_t melExtractorSampleRate = 16000;
constexpr std::int64_t fftLength = 512;
// At 16 kHz, 400 samples span 25 ms, which fits inside the 512-point transform.
constexpr std::int64_t windowLength = 400;
constexpr float preEmphasis = 0.97f;
// Keeps the logarithm finite for a band without energy.
constexpr float logFloor = 5.960464477539063e-08f;  // 2^-24

}  // namespace

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
    auto engine = std::make_shared<AudioMelSpectrogram>(melExtractorSampleRate, melFeatures, fftLength, nemotronHopLength,
                                                        windowLength, preEmphasis, 1, logFloor,
                                                        AudioMelSpectrogram::LogFloorMode::additive, false);
    return {std::move(engine), melFeatures, nemotronHopLength};
}

std::shared_ptr<coreml::MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    if (!mel) throw std::invalid_argument("NemotronMelExtractor has no mel spectrogram engine");
    // The transpose below reads nMels values per frame: a count other than the
    // engine's would read past its output.
    if (nMels != mel->nMels()) {
        throw std::invalid_argument("NemotronMelExtractor: nMels " + std::to_string(nMels) +
                                    " differs from the engine's band count " + std::to_string(mel->nMels()));
    }
    const auto flat = mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = flat.numFrames;
    auto features = coreml::MLMultiArray::make({1, nMels, frames}, coreml::MLMultiArrayDataType::float32);
    float* out = features->data<float>();
    const float* in = flat.mel.data();
    // The engine stores all bands of one frame together, the array all frames of one band. With
    // 128 bands and 10 frames, band 3 of frame 2 moves from index 259 to index 32.
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t m = 0; m < nMels; ++m) out[m * frames + t] = in[t * nMels + m];
    }
    return features;
}

}  // namespace velora
