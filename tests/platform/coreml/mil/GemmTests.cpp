// Products with a bias: each piece writes its own block of the bias before its
// product, so wide products (cut by columns) and tall ones (cut by rows) must
// both come out as bias + A·B on any number of threads.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/Gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace coreml::mil {
namespace {

std::vector<float> randomValues(int64_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) v = value(generator);
    return values;
}

struct BiasCase {
    const char* name;
    int64_t m, n, k;
    GemmBias::Along along;
    FusedActivation activation;
};

// bias + A[m×k]·B[k×n], in double, then the activation.
std::vector<double> reference(const BiasCase& c, const std::vector<float>& a, const std::vector<float>& b,
                              const std::vector<float>& bias) {
    std::vector<double> out(static_cast<size_t>(c.m * c.n));
    for (int64_t i = 0; i < c.m; ++i)
        for (int64_t j = 0; j < c.n; ++j) {
            double sum = c.along == GemmBias::Along::columns ? bias[j] : bias[i];
            for (int64_t p = 0; p < c.k; ++p) sum += double(a[i * c.k + p]) * b[p * c.n + j];
            if (c.activation == FusedActivation::relu) sum = std::max(sum, 0.0);
            out[i * c.n + j] = sum;
        }
    return out;
}

TEST(Gemm, ABiasIsAddedOnceToEveryPieceOnAnyNumberOfThreads) {
    const std::vector<BiasCase> cases = {
        // Large enough to be cut into many pieces, with a ragged last one.
        {"wide, bias per column", 37, 2040, 256, GemmBias::Along::columns, FusedActivation::none},
        {"wide, bias per row, relu", 37, 2040, 256, GemmBias::Along::rows, FusedActivation::relu},
        {"tall, bias per column", 2001, 60, 256, GemmBias::Along::columns, FusedActivation::none},
        {"tall, bias per row, relu", 2001, 60, 256, GemmBias::Along::rows, FusedActivation::relu},
        {"empty inner dimension", 5, 9, 0, GemmBias::Along::rows, FusedActivation::none},
    };
    for (const BiasCase& c : cases) {
        const std::vector<float> a = randomValues(c.m * c.k, 1), b = randomValues(c.k * c.n, 2);
        const std::vector<float> bias = randomValues(c.along == GemmBias::Along::columns ? c.n : c.m, 3);
        const std::vector<double> expected = reference(c, a, b, bias);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            ScopedThreadBudget budget(threads);
            // Stale contents must not leak into the result.
            std::vector<float> out(static_cast<size_t>(c.m * c.n), 1e6f);
            gemm(false, false, c.m, c.n, c.k, a.data(), c.k, b.data(), c.n, out.data(), c.n,
                 GemmBias{bias.data(), c.along}, c.activation);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i]))) << "element " << i;
        }
    }
}

TEST(Gemm, ABiasWithoutValuesIsRefused) {
    std::vector<float> a(4, 1.0f), b(4, 1.0f), out(4);
    EXPECT_THROW(gemm(false, false, 2, 2, 2, a.data(), 2, b.data(), 2, out.data(), 2, GemmBias{}),
                 std::invalid_argument);
    // An empty product (no output features) has no bias values to read and nothing to write.
    EXPECT_NO_THROW(gemm(false, false, 2, 0, 2, a.data(), 2, b.data(), 0, out.data(), 0, GemmBias{}));
}

}  // namespace
}  // namespace coreml::mil
