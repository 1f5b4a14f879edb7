#include "velora/tts/rorudivur/V3/RorudiVurV3NativeSource.h"

#include "platform/fs/MappedFile.h"
#include "velora/shared/JsonFields.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"

#include <cblas.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace velora {

namespace {

namespace nsJson = velora::json_fields;

constexpr float nsVoicedThreshold = 10.0f;
constexpr float nsSineAmplitude = 0.1f;
constexpr float nsVoicedNoiseAmplitude = 0.003f;
constexpr float nsUnvoicedNoiseAmplitude = 0.033333335f;
constexpr float nsNoiseSample = 0.01f;
// The decimal literal the model was trained with, not the closest float to 2 pi.
constexpr float nsPhaseScale = 6.283185f;
constexpr float nsInverseSamplesPerFrame = 0.0033333334f;
constexpr float nsMagnitudeFloor = 1e-14f;

bool nsAllFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// The phase of harmonic `harmonic` at the end of each frame, in radians: each
// frame's mean per-sample increment is 300 single-precision additions of the
// increment divided by 300, and the frames are summed in double precision.
// The 300 additions run frame-parallel (one pass per addition), which keeps
// each frame's own order of additions.
void nsFramePhases(std::span<const float> f0, float harmonic, std::vector<float>& increments,
                   std::vector<float>& accumulated, std::span<float> phases) {
    const std::size_t n = f0.size();
    for (std::size_t j = 0; j < n; ++j) {
        increments[j] = f0[j] * harmonic / static_cast<float>(RorudiVurV3NativeSource::sampleRate);
    }
    std::fill(accumulated.begin(), accumulated.end(), 0.0f);
    float* accumulatedData = accumulated.data();
    const float* incrementData = increments.data();
    for (std::size_t addition = 0; addition < RorudiVurV3NativeSource::samplesPerFrame; ++addition) {
        for (std::size_t j = 0; j < n; ++j) accumulatedData[j] += incrementData[j];
    }
    double running = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const float mean = accumulated[j] / static_cast<float>(RorudiVurV3NativeSource::samplesPerFrame);
        running += static_cast<double>(mean);
        phases[j] = static_cast<float>(running) * nsPhaseScale *
                    static_cast<float>(RorudiVurV3NativeSource::samplesPerFrame);
    }
}

// Frames of the waveform worked on together: each block's samples stay in
// cache while all nine harmonics are added to them.
constexpr std::size_t nsWaveformBlockFrames = 32;

// Linear interpolation of the frame phases to samples first ... first +
// samples.size() - 1, with the samples centred in their frames (half-sample
// alignment) and the position clamped to the first and last frame.
void nsUpsample(std::span<const float> phases, std::size_t first, std::span<float> samples) {
    const std::size_t n = phases.size();
    const float last = static_cast<float>(n - 1);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const std::size_t k = first + index;
        float position = (static_cast<float>(k) + 0.5f) * nsInverseSamplesPerFrame - 0.5f;
        position = std::max(std::min(position, last), 0.0f);
        const std::size_t i = static_cast<std::size_t>(position);
        const std::size_t i1 = std::min(i + 1, n - 1);
        const float fraction = position - static_cast<float>(i);
        samples[index] = (1.0f - fraction) * phases[i] + fraction * phases[i1];
    }
}

// Adds one harmonic, weighted, to the merged samples of the frames `f0`: 0.1
// sin plus the voiced noise constant in voiced frames, only the unvoiced
// noise constant elsewhere.
void nsAddHarmonic(std::span<const float> f0, float weight, std::span<const float> sine, std::span<float> merged) {
    constexpr std::size_t perFrame = RorudiVurV3NativeSource::samplesPerFrame;
    for (std::size_t j = 0; j < f0.size(); ++j) {
        const float voiced = f0[j] > nsVoicedThreshold ? 1.0f : 0.0f;
        const float noiseAmplitude = voiced * nsVoicedNoiseAmplitude + (1.0f - voiced) * nsUnvoicedNoiseAmplitude;
        const float noise = noiseAmplitude * nsNoiseSample;
        const float* sineFrame = sine.data() + j * perFrame;
        float* mergedFrame = merged.data() + j * perFrame;
        for (std::size_t k = 0; k < perFrame; ++k) {
            mergedFrame[k] += weight * (noise + voiced * (sineFrame[k] * nsSineAmplitude));
        }
    }
}

// Frames analysed per matrix product: the windows and the product of a block
// stay in cache, and no buffer the size of the whole analysis is needed
// besides the result.
constexpr std::size_t nsBlockFrames = 2048;

// The analysis windows of frames first ... first + count - 1 as a count x 20
// row-major matrix (one window per row). Window i starts at sample 5i - 10 of
// the waveform extended by 10 copies of its first and last sample.
void nsFillWindows(std::span<const float> waveform, std::size_t first, std::size_t count, std::vector<float>& windows) {
    constexpr std::size_t width = RorudiVurV3NativeSource::windowLength;
    constexpr std::size_t edge = RorudiVurV3NativeSource::edgeLength;
    const std::size_t m = waveform.size();
    for (std::size_t row = 0; row < count; ++row) {
        const std::size_t start = (first + row) * RorudiVurV3NativeSource::hopLength;  // in the extended signal
        float* window = windows.data() + row * width;
        if (start >= edge && start - edge + width <= m) {
            std::memcpy(window, waveform.data() + (start - edge), width * sizeof(float));
            continue;
        }
        for (std::size_t j = 0; j < width; ++j) {
            const std::size_t extended = start + j;
            const std::size_t sample = extended < edge ? 0 : std::min(extended - edge, m - 1);
            window[j] = waveform[sample];
        }
    }
}

// Magnitudes and phases of `count` frames of the 22 x count product, written
// to columns first ... of the 22 x frames result.
void nsPolar(const std::vector<float>& product, std::size_t count, std::size_t first, std::size_t frames,
             std::vector<float>& result) {
    constexpr std::size_t bins = RorudiVurV3NativeSource::bins;
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const float* real = product.data() + bin * count;
        // Bins 0 and 10 are real: their imaginary row is taken as zero.
        const bool realBin = bin == 0 || bin == bins - 1;
        const float* imaginary = product.data() + (bins + bin) * count;
        float* magnitude = result.data() + bin * frames + first;
        float* phase = result.data() + (bins + bin) * frames + first;
        for (std::size_t i = 0; i < count; ++i) {
            const float re = real[i];
            const float im = realBin ? 0.0f : imaginary[i];
            magnitude[i] = std::sqrt(re * re + im * im + nsMagnitudeFloor);
            phase[i] = std::atan2(im, re);
        }
    }
}

}  // namespace

RorudiVurV3NativeSource::Parameters RorudiVurV3NativeSource::Parameters::decode(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end());
    nsJson::requireObject(document, "a native source parameters object");
    Parameters parameters;
    parameters.linearWeights = nsJson::readFloats(nsJson::required(document, "linear_weights"), "linear_weights");
    parameters.linearBias = nsJson::requiredFloat(document, "linear_bias");
    parameters.realBasis = nsJson::readFloats(nsJson::required(document, "real_basis"), "real_basis");
    parameters.imagBasis = nsJson::readFloats(nsJson::required(document, "imag_basis"), "imag_basis");
    return parameters;
}

RorudiVurV3NativeSource::RorudiVurV3NativeSource(const std::filesystem::path& parametersFile)
    : RorudiVurV3NativeSource([&parametersFile] {
          const platform::fs::MappedFile file(parametersFile);
          return Parameters::decode({reinterpret_cast<const char*>(file.data()), file.size()});
      }()) {}

RorudiVurV3NativeSource::RorudiVurV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    const bool sized = parameters_.linearWeights.size() == harmonics && parameters_.realBasis.size() == basisSize &&
                       parameters_.imagBasis.size() == basisSize;
    if (!sized || !nsAllFinite(parameters_.linearWeights) || !std::isfinite(parameters_.linearBias) ||
        !nsAllFinite(parameters_.realBasis) || !nsAllFinite(parameters_.imagBasis)) {
        throw RorudiVurV3Error::invalidInput("Invalid native source parameters");
    }
}

std::vector<float> RorudiVurV3NativeSource::waveform(std::span<const float> f0) const {
    if (f0.empty() || f0.size() > maxFrames || !nsAllFinite(f0)) {
        throw RorudiVurV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    }
    const std::size_t n = f0.size();
    // The frame phases of every harmonic first (9 x n), then the samples block by block.
    std::vector<float> phases(harmonics * n);
    {
        std::vector<float> increments(n), accumulated(n);
        for (std::size_t h = 1; h <= harmonics; ++h) {
            nsFramePhases(f0, static_cast<float>(h), increments, accumulated,
                          std::span<float>(phases).subspan((h - 1) * n, n));
        }
    }
    std::vector<float> merged(n * samplesPerFrame, parameters_.linearBias);
    std::vector<float> sine(std::min(n, nsWaveformBlockFrames) * samplesPerFrame);
    for (std::size_t first = 0; first < n; first += nsWaveformBlockFrames) {
        const std::size_t count = std::min(nsWaveformBlockFrames, n - first);
        const std::span<float> block = std::span<float>(merged).subspan(first * samplesPerFrame, count * samplesPerFrame);
        const std::span<float> blockSine = std::span<float>(sine).first(block.size());
        for (std::size_t h = 1; h <= harmonics; ++h) {
            nsUpsample(std::span<const float>(phases).subspan((h - 1) * n, n), first * samplesPerFrame, blockSine);
            for (float& sample : blockSine) sample = std::sin(sample);
            nsAddHarmonic(f0.subspan(first, count), parameters_.linearWeights[h - 1], blockSine, block);
        }
        for (float& sample : block) sample = std::tanh(sample);
    }
    return merged;
}

std::vector<float> RorudiVurV3NativeSource::spectrum(std::span<const float> waveform) const {
    if (waveform.empty() || !nsAllFinite(waveform)) {
        throw RorudiVurV3Error::invalidInput("Expected finite nonempty waveform");
    }
    const std::size_t frames = frameCount(waveform.size());
    std::vector<float> basis(spectrumRows * windowLength);
    std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
    std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis.begin() + basisSize);

    const std::size_t block = std::min(frames, nsBlockFrames);
    std::vector<float> windows(block * windowLength);
    std::vector<float> product(spectrumRows * block);
    std::vector<float> result(spectrumRows * frames);
    for (std::size_t first = 0; first < frames; first += block) {
        const std::size_t count = std::min(block, frames - first);
        nsFillWindows(waveform, first, count, windows);
        // (22 x 20) times the 20 x count frame matrix, the transpose of the windows.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(spectrumRows), static_cast<int>(count),
                    static_cast<int>(windowLength), 1.0f, basis.data(), static_cast<int>(windowLength), windows.data(),
                    static_cast<int>(windowLength), 0.0f, product.data(), static_cast<int>(count));
        nsPolar(product, count, first, frames, result);
    }
    return result;
}

}  // namespace velora
