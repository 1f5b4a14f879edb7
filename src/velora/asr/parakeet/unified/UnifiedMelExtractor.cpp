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

// Where the window of the last valid frame ends, centred frames reading
// 200 samples either side of their hop.
std::int64_t lastFrameEnd(std::int64_t validFrames) {
    return validFrames >= 1 ? (validFrames - 1) * UnifiedMelExtractor::unifiedHopLength + unifiedWindowLength / 2 : 0;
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
    const std::int64_t validFrames = validFramesOf(validCount);
    return compute(window.first(static_cast<std::size_t>(std::min(windowSamples_, lastFrameEnd(validFrames)))),
                   validFrames);
}

UnifiedMelExtractor::Features UnifiedMelExtractor::features(std::span<const float> audio) const {
    const auto count = static_cast<std::int64_t>(audio.size());
    if (count > windowSamples_) {
        throw std::invalid_argument("UnifiedMelExtractor: " + std::to_string(count) +
                                    " samples do not fit a window of " + std::to_string(windowSamples_));
    }
    const std::int64_t validFrames = validFramesOf(count);
    const auto used = static_cast<std::size_t>(std::min(windowSamples_, lastFrameEnd(validFrames)));
    window_.resize(used);
    const std::size_t copied = std::min(used, audio.size());
    std::copy_n(audio.begin(), copied, window_.begin());
    std::fill(window_.begin() + static_cast<std::ptrdiff_t>(copied), window_.end(), 0.0f);
    return compute(window_, validFrames);
}

std::int64_t UnifiedMelExtractor::validFramesOf(std::int64_t validCount) const noexcept {
    return std::min(totalFrames_, validCount / unifiedHopLength);
}

std::shared_ptr<coreml::MLMultiArray> UnifiedMelExtractor::melArray(bool zeroed) const {
    // A caller may still hold the last array (or a model may have handed it
    // on): that one is never written again.
    if (!keptMel_ || keptMel_.use_count() > 1) {
        keptMel_ = coreml::MLMultiArray::make({1, nMels_, totalFrames_}, coreml::MLMultiArrayDataType::float32);
    } else if (zeroed) {
        std::fill_n(keptMel_->data<float>(), keptMel_->count(), 0.0f);
    }
    return keptMel_;
}

UnifiedMelExtractor::Features UnifiedMelExtractor::compute(std::span<const float> used,
                                                           std::int64_t validFrames) const {
    // With valid frames every value is written below; without, all are 0.
    auto mel = melArray(validFrames < 1);
    float* out = mel->data<float>();
    if (validFrames >= 1) {
        // Only the valid frames survive the normalisation, and they read no
        // sample past the last one's window: the rest of the window is left out.
        mel_->computeFlatTransposedInto(used, 0.0f, AudioMelSpectrogram::PaddingMode::center, validFrames, signal_,
                                        frames_);
        // Band-major first, so each band is normalised over contiguous memory.
        const float* in = frames_.data();
        for (std::int64_t f = 0; f < validFrames; ++f) {
            for (std::int64_t m = 0; m < nMels_; ++m) out[m * totalFrames_ + f] = in[f * nMels_ + m];
        }
        for (std::int64_t m = 0; m < nMels_; ++m) normaliseBand(out + m * totalFrames_, validFrames, totalFrames_);
    }
    auto length = coreml::MLMultiArray::make({1}, coreml::MLMultiArrayDataType::int32);
    *length->data<std::int32_t>() = static_cast<std::int32_t>(validFrames);
    return {std::move(mel), std::move(length)};
}

}  // namespace velora
