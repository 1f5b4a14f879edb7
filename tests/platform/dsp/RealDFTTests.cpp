#include "platform/dsp/RealDFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

namespace {

using platform::dsp::RealDFT;

std::vector<std::complex<double>> naiveDFT(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double angle = -2.0 * M_PI * static_cast<double>(k * t % n) / static_cast<double>(n);
            sum += static_cast<double>(x[t]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& value : x) value = uniform(generator);
    return x;
}

TEST(RealDFT, MatchesTheDefinitionForEvenOddAndPrimeLengths) {
    for (std::size_t length : {1u, 2u, 17u, 400u, 512u, 1024u}) {
        SCOPED_TRACE(length);
        auto dft = RealDFT::make(length);
        ASSERT_NE(dft, nullptr);
        EXPECT_EQ(dft->binCount(), length / 2 + 1);
        const auto x = noise(length, static_cast<unsigned>(length));
        std::copy(x.begin(), x.end(), dft->input().begin());
        dft->execute();
        const auto expected = naiveDFT(x);
        std::vector<float> power(dft->binCount());
        dft->powerSpectrum(power);
        const double tolerance = 1e-5 * static_cast<double>(length);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_NEAR(dft->output()[k].real(), expected[k].real(), tolerance) << "bin " << k;
            EXPECT_NEAR(dft->output()[k].imag(), expected[k].imag(), tolerance) << "bin " << k;
            EXPECT_NEAR(power[k], std::norm(expected[k]), tolerance * (1 + std::abs(expected[k]))) << "bin " << k;
        }
        // The input survives the transform, so a caller may reuse it.
        EXPECT_TRUE(std::equal(x.begin(), x.end(), dft->input().begin()));
    }
}

TEST(RealDFT, UnnormalisedSineLandsInItsBin) {
    constexpr std::size_t n = 64;
    auto dft = RealDFT::make(n);
    for (std::size_t t = 0; t < n; ++t) dft->input()[t] = static_cast<float>(std::cos(2 * M_PI * 5 * t / n));
    dft->execute();
    EXPECT_NEAR(dft->output()[5].real(), n / 2.0, 1e-4);
    EXPECT_NEAR(std::abs(dft->output()[4]), 0.0, 1e-4);
}

TEST(RealDFT, ZeroLengthHasNoPlan) { EXPECT_EQ(RealDFT::make(0), nullptr); }

TEST(RealDFT, PowerSpectrumRefusesAShortOutput) {
    auto dft = RealDFT::make(8);
    std::vector<float> tooShort(4);
    EXPECT_THROW(dft->powerSpectrum(tooShort), std::invalid_argument);
}

// FFTW's planner corrupts its tables when two threads plan at once; every
// instance plans under one lock, so many threads may make and drop transforms.
TEST(RealDFT, PlansFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &failures] {
            for (int round = 0; round < 20; ++round) {
                const std::size_t length = 64 + static_cast<std::size_t>(i * 20 + round);
                auto dft = RealDFT::make(length);
                if (!dft) { ++failures[i]; continue; }
                std::fill(dft->input().begin(), dft->input().end(), 1.0f);
                dft->execute();
                if (std::abs(dft->output()[0].real() - static_cast<float>(length)) > 1e-3f) ++failures[i];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

}  // namespace
