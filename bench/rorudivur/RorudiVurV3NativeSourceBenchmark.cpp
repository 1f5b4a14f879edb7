// The version 3 native source at its largest pitch curve (4,000 frames, 1.2
// million samples): the waveform, the spectrum and both together, as the
// pipeline runs them for 2,000 acoustic frames. And the spectrum's product
// (22 x 20 by 20 x 240,001) by OpenBLAS against a naive triple loop.
#include "velora/tts/rorudivur/V3/RorudiVurV3NativeSource.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using NsBenchSource = velora::RorudiVurV3NativeSource;

constexpr std::size_t nsBenchFrames = NsBenchSource::maxFrames;
constexpr std::size_t nsBenchAnalysisFrames = nsBenchFrames * NsBenchSource::samplesPerFrame / 5 + 1;

// A Hann-windowed 20-point DFT basis and a decaying set of harmonic weights:
// the shape of real parameters, so the maths runs on realistic values.
NsBenchSource::Parameters nsBenchParameters() {
    NsBenchSource::Parameters parameters;
    for (std::size_t h = 0; h < 9; ++h) parameters.linearWeights.push_back(0.6f / static_cast<float>(h + 1));
    parameters.linearBias = 0.01f;
    for (std::size_t k = 0; k < 11; ++k) {
        for (std::size_t n = 0; n < 20; ++n) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 20.0);
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k * n) / 20.0;
            parameters.realBasis.push_back(static_cast<float>(window * std::cos(angle)));
            parameters.imagBasis.push_back(static_cast<float>(-window * std::sin(angle)));
        }
    }
    return parameters;
}

// A speech-like pitch curve: voiced stretches gliding between 90 and 260 Hz
// with short unvoiced gaps.
std::vector<float> nsBenchPitch() {
    std::vector<float> f0(nsBenchFrames);
    for (std::size_t j = 0; j < f0.size(); ++j) {
        const double glide = 175.0 + 85.0 * std::sin(static_cast<double>(j) / 37.0);
        f0[j] = j % 90 < 12 ? 0.0f : static_cast<float>(glide);
    }
    return f0;
}

const NsBenchSource& nsBenchSource() {
    static const NsBenchSource source(nsBenchParameters());
    return source;
}

void nativeSourceWaveform4000Frames(benchmark::State& state) {
    const std::vector<float> f0 = nsBenchPitch();
    for (auto _ : state) benchmark::DoNotOptimize(nsBenchSource().waveform(f0));
}

void nativeSourceSpectrum4000Frames(benchmark::State& state) {
    const std::vector<float> samples = nsBenchSource().waveform(nsBenchPitch());
    for (auto _ : state) benchmark::DoNotOptimize(nsBenchSource().spectrum(samples));
}

void nativeSourceWaveformAndSpectrum4000Frames(benchmark::State& state) {
    const std::vector<float> f0 = nsBenchPitch();
    for (auto _ : state) benchmark::DoNotOptimize(nsBenchSource().spectrum(nsBenchSource().waveform(f0)));
}

struct NsBenchProduct {
    std::vector<float> basis;   // 22 x 20
    std::vector<float> frames;  // 20 x F
    std::vector<float> result;  // 22 x F

    NsBenchProduct() : basis(22 * 20), frames(20 * nsBenchAnalysisFrames), result(22 * nsBenchAnalysisFrames) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (float& value : basis) value = uniform(random);
        for (float& value : frames) value = uniform(random);
    }
};

void spectrumProductOpenBlas(benchmark::State& state) {
    NsBenchProduct product;
    const int f = static_cast<int>(nsBenchAnalysisFrames);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 22, f, 20, 1.0f, product.basis.data(), 20,
                    product.frames.data(), f, 0.0f, product.result.data(), f);
        benchmark::DoNotOptimize(product.result.data());
        benchmark::ClobberMemory();
    }
}

void spectrumProductNaiveLoop(benchmark::State& state) {
    NsBenchProduct product;
    const std::size_t f = nsBenchAnalysisFrames;
    for (auto _ : state) {
        for (std::size_t row = 0; row < 22; ++row) {
            for (std::size_t column = 0; column < f; ++column) {
                float sum = 0.0f;
                for (std::size_t inner = 0; inner < 20; ++inner) {
                    sum += product.basis[row * 20 + inner] * product.frames[inner * f + column];
                }
                product.result[row * f + column] = sum;
            }
        }
        benchmark::DoNotOptimize(product.result.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(nativeSourceWaveform4000Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(nativeSourceSpectrum4000Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(nativeSourceWaveformAndSpectrum4000Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(spectrumProductOpenBlas)->Unit(benchmark::kMillisecond);
BENCHMARK(spectrumProductNaiveLoop)->Unit(benchmark::kMillisecond);
