// The front end of both Parakeet Unified recognisers: one fixed-length window
// of 16 kHz samples (real audio first, zeros after) becomes the encoder's
// "mel" [1, bands, totalFrames] float, each band normalised to mean 0 and
// standard deviation 1 over the frames that carry audio and 0 elsewhere, and
// its "mel_length" [1] int32, the count of those frames.
//
//   velora::UnifiedMelExtractor extractor(128, 240000);   // totalFrames 1501
//   auto [mel, length] = extractor.features(window, 239360);   // length holds 1496
//
// The engine reuses its work buffers: one extractor serves one caller at a time.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <memory>
#include <span>

namespace velora {

class UnifiedMelExtractor {
public:
    static constexpr std::int64_t unifiedHopLength = 160;

    struct Features {
        std::shared_ptr<coreml::MLMultiArray> mel;     // [1, nMels, totalFrames] float32, band-major
        std::shared_ptr<coreml::MLMultiArray> length;  // [1] int32: the valid frames
    };

    // An engine of 16 kHz, `nMels` bands, 512-point FFT, hop 160, symmetric
    // Hann window of 400, pre-emphasis 0.97, ln(power + 2^-24), 0 to 8000 Hz.
    // Throws std::invalid_argument for a negative band count or window length.
    UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples);

    // `window` must hold exactly windowSamples() samples and `validCount` be in
    // 0 … windowSamples(); anything else is refused with std::invalid_argument
    // (naming the value) before any work. Valid frames are min(totalFrames,
    // validCount ÷ 160): a window with fewer than 160 real samples gives all
    // zeros. Throws coreml::MLModelError when the arrays cannot be made.
    Features features(std::span<const float> window, std::int64_t validCount) const;

    const std::shared_ptr<AudioMelSpectrogram>& mel() const noexcept { return mel_; }
    std::int64_t nMels() const noexcept { return nMels_; }
    std::int64_t hopLength() const noexcept { return hopLength_; }
    std::int64_t windowSamples() const noexcept { return windowSamples_; }
    // windowSamples ÷ 160 + 1.
    std::int64_t totalFrames() const noexcept { return totalFrames_; }

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    std::int64_t nMels_;
    std::int64_t hopLength_ = unifiedHopLength;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

}  // namespace velora
