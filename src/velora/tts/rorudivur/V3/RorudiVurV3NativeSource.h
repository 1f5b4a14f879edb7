// The harmonic excitation of the version 3 vocoder, computed on the processor
// from the predicted pitch curve: nine sine harmonics with a voiced/unvoiced
// switch and a fixed noise term, merged by a small learned linear layer and a
// tanh, then a 20-sample short-time analysis whose 11 magnitude and 11 phase
// rows are the vocoder's "har" input. The learned numbers come from the
// "native-source.json" shipped with the fast models.
//
//   velora::RorudiVurV3NativeSource source(fastFolder / "native-source.json");
//   std::vector<float> samples = source.waveform(f0);      // 300 per F0 frame
//   std::vector<float> har = source.spectrum(samples);     // 22 x (samples / 5 + 1), row-major
//
// Immutable after construction; both operations are pure, so any number of
// threads may call them at once. Errors are RorudiVurV3Error::invalidInput
// with fixed texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurV3NativeSource {
public:
    // The learned numbers, as decoded (not yet checked).
    struct Parameters {
        std::vector<float> linearWeights;  // "linear_weights": element h-1 weighs harmonic h
        float linearBias = 0.0f;           // "linear_bias"
        std::vector<float> realBasis;      // "real_basis": 11 bins x 20 window positions, row-major
        std::vector<float> imagBasis;      // "imag_basis": same layout

        // One JSON object with the four keys (read in the order above; other
        // keys are ignored). Throws the JSON reader's error, or DecodingError
        // naming the missing or mistyped key.
        static Parameters decode(std::string_view json);
    };

    static constexpr int sampleRate = 24000;
    static constexpr std::size_t samplesPerFrame = 300;
    static constexpr std::size_t harmonics = 9;
    static constexpr std::size_t maxFrames = 4000;
    static constexpr std::size_t windowLength = 20;
    static constexpr std::size_t hopLength = 5;
    static constexpr std::size_t edgeLength = 10;
    static constexpr std::size_t bins = 11;
    static constexpr std::size_t spectrumRows = 2 * bins;  // magnitudes of bins 0...10, then their phases
    static constexpr std::size_t basisSize = bins * windowLength;

    // Reads and decodes the file, then checks it as the constructor below.
    // A read error (platform::FileError) or a decoding error is passed on unchanged.
    explicit RorudiVurV3NativeSource(const std::filesystem::path& parametersFile);
    // "Invalid native source parameters" unless there are exactly 9 weights and
    // 220 values in each basis, and all 449 numbers are finite.
    explicit RorudiVurV3NativeSource(Parameters parameters);

    const Parameters& parameters() const noexcept { return parameters_; }

    // The merged source for a pitch curve of n frames (hertz per frame):
    // n x 300 samples in [-1, 1]. "Expected 1...4000 finite F0 frames" for an
    // empty or too long curve or one holding a non-finite value.
    std::vector<float> waveform(std::span<const float> f0) const;

    // The analysis of m samples: 22 x frameCount(m) values, row-major; rows
    // 0...10 are the magnitudes of bins 0...10, rows 11...21 their phases.
    // "Expected finite nonempty waveform" for no samples or a non-finite one.
    std::vector<float> spectrum(std::span<const float> waveform) const;

    // The analysis frames of m samples: m / 5 + 1 (60n + 1 for n F0 frames).
    static constexpr std::size_t frameCount(std::size_t samples) noexcept { return samples / hopLength + 1; }

private:
    Parameters parameters_;
};

}  // namespace velora
