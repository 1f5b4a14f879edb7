// The log-mel features of a 24 kHz voice prompt: 1024-point frames every 256
// samples under a periodic Hann window, magnitude spectra through a 100-band
// HTK filterbank (0 to 12 kHz), floored at 1e-7 and in natural log.
//
//   LuxTtsMelExtractor extractor;
//   auto frames = extractor.extract(prompt);   // frameCount(prompt.size()) frames of 100 values
#pragma once

#include "platform/dsp/RealDFT.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace velora {

class LuxTtsMelExtractor {
public:
    static constexpr int nFFT = 1024;
    static constexpr int hop = 256;
    static constexpr int nMels = 100;
    static constexpr int sampleRate = 24000;
    static constexpr int binCount = nFFT / 2 + 1;

    LuxTtsMelExtractor();

    // The frames in time order, each of nMels values (band 0 lowest). Fewer
    // than 128 samples give none. One extractor serves one thread at a time.
    std::vector<std::vector<float>> extract(std::span<const float> audio);

    // (sampleCount + 128) / 256: the frames extract() yields.
    static std::size_t frameCount(std::size_t sampleCount) noexcept;

    // The process-wide tables: the window (nFFT values) and the filterbank,
    // row-major nMels x binCount (band m, bin k at m * binCount + k).
    static const std::vector<float>& hannWindow();
    static const std::vector<float>& melFilterbank();

private:
    std::unique_ptr<platform::dsp::RealDFT> dft_;
};

}  // namespace velora
