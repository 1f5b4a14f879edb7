// The log-mel front end of the Nemotron streaming recognisers: one chunk of
// 16 kHz mono samples becomes a [1, nMels, T] float multi-array, each band's T
// frames side by side, as the Nemotron encoders take it.
//
//   auto extractor = velora::NemotronMelExtractor::make(config.melFeatures());
//   auto features = extractor.melSpectrogram(chunk);   // T = (N + 112) / 160 + 1
//
// Each call starts afresh (the sample before the chunk counts as 0); carrying
// frames between chunks is the caller's business. The engine reuses its work
// buffers, so one extractor serves one caller at a time; a caller with two
// chunks in flight holds two extractors.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <memory>
#include <span>

namespace velora {

struct NemotronMelExtractor {
    static constexpr std::int64_t nemotronHopLength = 160;

    std::shared_ptr<AudioMelSpectrogram> mel;  // the configured engine
    std::int64_t nMels = 0;                    // the engine's band count
    std::int64_t hopLength = nemotronHopLength;  // carried, not read

    // The engine every Nemotron loader uses: 16 kHz, 512-point FFT, hop 160,
    // symmetric Hann window of 400, 0 to 8000 Hz Slaney filterbank of
    // `melFeatures` bands, pre-emphasis 0.97, ln(x + 2^-24), no frame padding.
    // Throws AudioMelSpectrogramError for a negative band count.
    static NemotronMelExtractor make(std::int64_t melFeatures);

    // Log-mel features of the samples (any length, none included: that gives
    // one frame of zeros), element (0, m, t) at m × T + t. Throws
    // coreml::MLModelError when the output cannot be made, and
    // std::invalid_argument when `mel` is missing or nMels is not its band count.
    std::shared_ptr<coreml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace velora
