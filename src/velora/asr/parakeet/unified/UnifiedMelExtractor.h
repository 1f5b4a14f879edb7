// The front end of both Parakeet Unified recognisers: one fixed-length window
// of 16 kHz samples (real audio first, zeros after) becomes the encoder's
// "mel" [1, bands, totalFrames] float, each band normalised to mean 0 and
// standard deviation 1 over the frames that carry audio and 0 elsewhere, and
// its "mel_length" [1] int32, the count of those frames.
//
//   velora::UnifiedMelExtractor extractor(128, 240000);   // totalFrames 1501
//   auto [mel, length] = extractor.features(window, 239360);   // length holds 1496
//
// The extractor keeps its work buffers, and the "mel" array once its caller
// has let go of it, from call to call: a steady stream of windows needs no
// fresh memory. One extractor serves one caller at a time.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

    // The window that holds `audio` followed by zeros, without the caller
    // building it: the same as features(window, audio.size()). Refuses more
    // than windowSamples() samples with std::invalid_argument.
    Features features(std::span<const float> audio) const;

    const std::shared_ptr<AudioMelSpectrogram>& mel() const noexcept { return mel_; }
    std::int64_t nMels() const noexcept { return nMels_; }
    std::int64_t hopLength() const noexcept { return hopLength_; }
    std::int64_t windowSamples() const noexcept { return windowSamples_; }
    // windowSamples ÷ 160 + 1.
    std::int64_t totalFrames() const noexcept { return totalFrames_; }

private:
    // The valid frames of `used` (the window's first samples, as far as the
    // last valid frame reads) into a band-major "mel" array.
    Features compute(std::span<const float> used, std::int64_t validFrames) const;
    std::int64_t validFramesOf(std::int64_t validCount) const noexcept;
    // The kept "mel" array when nobody else holds it (all zeros when
    // `zeroed`), else a fresh one of zeros.
    std::shared_ptr<coreml::MLMultiArray> melArray(bool zeroed) const;

    std::shared_ptr<AudioMelSpectrogram> mel_;
    mutable std::vector<float> window_;   // audio and its zeros, for the span entry
    mutable std::vector<float> signal_;   // the padded, pre-emphasised signal
    mutable std::vector<float> frames_;   // the frame-major spectrogram
    mutable std::shared_ptr<coreml::MLMultiArray> keptMel_;
    std::int64_t nMels_;
    std::int64_t hopLength_ = unifiedHopLength;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

}  // namespace velora
