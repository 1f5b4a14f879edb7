#include "velora/asr/parakeet/unified/UnifiedMelExtractor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velora {

namespace {

constexpr std::int64_t unifiedSampleRate = 16000;
constexpr std::int64_t unifiedFftLength = 512;
constexpr std::int64_t unifiedWindowLength = 400;
constexpr float unifiedPreEmphasis = 0.97f;
constexpr float unifiedLogFloor = 5.960464477539063e-08f;  // 2^-24
constexpr float unifiedStdEpsilon = 0.00001f;

std::int64_t checkedWindowSamples(std::int64_t windowSamples) {
    if (windowSamples < 0) {
        throw std::invalid_argument("UnifiedMelExtractor: window length " + std::to_string(windowSamples) +
                                    " is negative");
    }
    return windowSamples;
}

// Mean 0 and standard deviation 1 over the first `validFrames` values of one
// band (sample deviation, plus epsilon); the values after them become 0. The
// sums are kept in double: in float, rounding alone gives a constant band (a
// silent window) a spread of about 1e-5, comparable to the epsilon, and
// silence would come out as values near ±0.5 instead of 0.
void normaliseBand(float* band, std::int64_t validFrames, std::int64_t totalFrames) {
    double sum = 0;
    for (std::int64_t f = 0; f < validFrames; ++f) sum += band[f];
    const double mean = sum / static_cast<double>(validFrames);
    double squares = 0;
    for (std::int64_t f = 0; f < validFrames; ++f) {
        const double difference = band[f] - mean;
        squares += difference * difference;
    }
    const double divisor = validFrames > 1 ? static_cast<double>(validFrames - 1) : 1.0;
    const auto meanValue = static_cast<float>(mean);
    const float deviation = static_cast<float>(std::sqrt(squares / divisor)) + unifiedStdEpsilon;
    for (std::int64_t f = 0; f < validFrames; ++f) band[f] = (band[f] - meanValue) / deviation;
    std::fill(band + validFrames, band + totalFrames, 0.0f);
}

}  // namespace

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : nMels_(nMels),
      windowSamples_(checkedWindowSamples(windowSamples)),
      totalFrames_(windowSamples / unifiedHopLength + 1) {
    if (nMels < 0) {
        throw std::invalid_argument("UnifiedMelExtractor: band count " + std::to_string(nMels) + " is negative");
    }
    mel_ = std::make_shared<AudioMelSpectrogram>(unifiedSampleRate, nMels, unifiedFftLength, unifiedHopLength,
                                                 unifiedWindowLength, unifiedPreEmphasis, 1, unifiedLogFloor,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> window,
                                                            std::int64_t validCount) const {
    const auto windowLength = static_cast<std::int64_t>(window.size());
    if (windowLength != windowSamples_) {
        throw std::invalid_argument("UnifiedMelExtractor: the window holds " + std::to_string(windowLength) +
                                    " samples, expected exactly " + std::to_string(windowSamples_));
    }
    if (validCount < 0 || validCount > windowSamples_) {
        throw std::invalid_argument("UnifiedMelExtractor: valid sample count " + std::to_string(validCount) +
                                    " is outside 0 ... " + std::to_string(windowSamples_));
    }
    const std::int64_t validFrames = std::min(totalFrames_, validCount / unifiedHopLength);

    auto mel = coreml::MLMultiArray::make({1, nMels_, totalFrames_}, coreml::MLMultiArrayDataType::float32);
    float* out = mel->data<float>();
    if (validFrames >= 1) {
        // Only the valid frames survive the normalisation, and they read no
        // sample past the last one's window: the rest of the window is left out.
        const std::int64_t lastFrameEnd = (validFrames - 1) * unifiedHopLength + unifiedWindowLength / 2;
        const auto used = window.first(static_cast<std::size_t>(std::min(windowSamples_, lastFrameEnd)));
        const auto flat = mel_->computeFlatTransposed(used, 0.0f, AudioMelSpectrogram::PaddingMode::center, validFrames);
        // Band-major first, so each band is normalised over contiguous memory.
        const float* in = flat.mel.data();
        for (std::int64_t f = 0; f < validFrames; ++f) {
            for (std::int64_t m = 0; m < nMels_; ++m) out[m * totalFrames_ + f] = in[f * nMels_ + m];
        }
        for (std::int64_t m = 0; m < nMels_; ++m) normaliseBand(out + m * totalFrames_, validFrames, totalFrames_);
    }
    // With no valid frame every value would become 0: the new array already is.
    auto length = coreml::MLMultiArray::make({1}, coreml::MLMultiArrayDataType::int32);
    *length->data<std::int32_t>() = static_cast<std::int32_t>(validFrames);
    return {std::move(mel), std::move(length)};
}

}  // namespace velora
