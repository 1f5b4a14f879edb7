/*
 * Checks activation ops against formulas written out in double precision or against values worked
 * out by hand. Tests build an OpTestContext for one op name, attach tensors by argument name, run
 * it and compare the single result with tensorNear. Bad arguments go through failsWith instead,
 * which is given a fragment of the expected error text.
 */
#include "OpTestContext.h"

#include <cmath>
#include <functional>

namespace coreml::mil::testing {
namespace {

// One row of the table: params are attached after x under their names, and reference maps a single
// element. An empty params list makes the op fall back on its defaults.
struct ActivationCase {
    const char* op;
    std::vector<std::pair<const char*, Tensor>> params;
    std::function<double(double)> reference;
};

TEST(OpActivation, ScalarParameterActivationsMatchTheirFormulas) {
    // Rows that omit parameters pin the defaults. Plain gelu shares its formula with mode EXACT,
    // and sigmoid_hard without arguments must act as alpha 0.2 and beta 0.5, so v = 2 gives 0.9
    // where the explicit alpha of 0.25 gives exactly 1.
    const std::vector<ActivationCase> cases = {
        {"relu", {}, [](double v) { return std::max(v, 0.0); }},
        {"relu6", {}, [](double v) { return std::min(std::max(v, 0.0), 6.0); }},
        {"sigmoid", {}, sigmoidRef},
        {"silu", {}, [](double v) { return v * sigmoidRef(v); }},
        {"softplus", {}, [](double v) { return std::log(1.0 + std::exp(v)); }},
        {"softsign", {}, [](double v) { return v / (1.0 + std::fabs(v)); }},
        {"gelu", {}, [](double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }},
        {"gelu", {{"mode", text("EXACT")}}, [](double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }},
        {"gelu", {{"mode", text("TANH_APPROXIMATION")}},
         [](double v) { return 0.5 * v * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (v + 0.044715 * v * v * v))); }},
        {"gelu", {{"mode", text("SIGMOID_APPROXIMATION")}}, [](double v) { return v * sigmoidRef(1.702 * v); }},
        {"leaky_relu", {{"alpha", scalar(0.1f)}}, [](double v) { return v >= 0 ? v : 0.1 * v; }},
        {"elu", {{"alpha", scalar(0.5f)}}, [](double v) { return v > 0 ? v : 0.5 * (std::exp(v) - 1.0); }},
        {"thresholded_relu", {{"alpha", scalar(0.5f)}}, [](double v) { return v >= 0.5 ? v : 0.0; }},
        {"clamped_relu", {{"alpha", scalar(0.2f)}, {"beta", scalar(1.5f)}},
         [](double v) { return v >= 0 ? std::min(1.5, v) : std::min(1.5, 0.2 * v); }},
        {"linear_activation", {{"alpha", scalar(2.0f)}, {"beta", scalar(-1.0f)}}, [](double v) { return 2 * v - 1; }},
        {"scaled_tanh", {{"alpha", scalar(2.0f)}, {"beta", scalar(0.5f)}}, [](double v) { return 2 * std::tanh(0.5 * v); }},
        {"sigmoid_hard", {{"alpha", scalar(0.25f)}, {"beta", scalar(0.5f)}},
         [](double v) { return std::min(std::max(0.25 * v + 0.5, 0.0), 1.0); }},
        {"sigmoid_hard", {}, [](double v) { return std::min(std::max(0.2 * v + 0.5, 0.0), 1.0); }},
    };
    std::vector<float> x = sampleValues(16, 5);
    for (float& v : x) v *= 4.0f;  // spread over [-4, 4)
    // Fixed points on the branches: 0 sits on the kink of the relu family, and 2 exceeds the
    // clamped_relu beta of 1.5, so its cap is exercised whatever the samples hold.
    x[0] = 0.0f;
    x[1] = 2.0f;
    for (const ActivationCase& c : cases) {
        SCOPED_TRACE(c.op);
        // A fresh context for each row keeps an alpha or mode from carrying over into the next
        // one.
        OpTestContext op(c.op);
        op.arg("x", floats({2, 8}, x, DType::fp16));
        for (const auto& [name, value] : c.params) op.arg(name, value);
        std::vector<float> expected;
        for (float v : x) expected.push_back(static_cast<float>(c.reference(v)));
        const Tensor result = op.runOne();
        EXPECT_TRUE(tensorNear(result, {2, 8}, expected, 2e-6f));
        EXPECT_EQ(result.dtype(), DType::fp16);
    }
}

TEST(OpActivation, ExtremeInputsStayFinite) {
    // The exponential of -100 is about 3.72e-44, which a float can hold only as a subnormal, while
    // that of 1000 overflows even a double.
    const Tensor x = floats({4}, {-1000, -100, 100, 1000});
    EXPECT_TRUE(tensorNear(OpTestContext("sigmoid").arg("x", x).runOne(), {4}, {0, 3.72e-44f, 1, 1}, 1e-6f));
    // softplus(1000) must not overflow to inf, softplus(-1000) must not be log(1) noise below zero.
    EXPECT_TRUE(tensorNear(OpTestContext("softplus").arg("x", x).runOne(), {4}, {0, 3.72e-44f, 100, 1000}, 1e-6f));
    // silu multiplies v by its sigmoid, so -100 * 3.72e-44 gives -3.72e-42 and -1000 * 0 gives
    // negative zero.
    EXPECT_TRUE(tensorNear(OpTestContext("silu").arg("x", x).runOne(), {4}, {-0.0f, -3.72e-42f, 100, 1000}, 1e-6f));
}

TEST(OpActivation, PerChannelActivationsReadParametersAlongAxisOne) {
    // x [2, 3, 2]: channel c uses alpha[c] / beta[c].
    const std::vector<float> x = {-1, 2, -3, 4, -5, 6, 1, -2, 3, -4, 5, -6};
    // Three channels against a batch and length of 2 make the parameter length fit axis one alone.
    // In each batch entry a channel has one negative and one positive value, so both prelu
    // branches run per alpha.
    const std::vector<float> alpha = {0.1f, 0.2f, 0.3f};
    const std::vector<float> beta = {1.0f, 2.0f, 0.5f};
    std::vector<float> expectedPrelu, expectedSoftplus;
    for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 2; ++i) {
                // Row-major position of [n, c, i]: n = 0, c = 2, i = 0 reads x[4] = -5, for which
                // prelu expects 0.3 * -5 = -1.5.
                const float v = x[(n * 3 + c) * 2 + i];
                expectedPrelu.push_back(v > 0 ? v : alpha[c] * v);
                expectedSoftplus.push_back(alpha[c] * std::log(1.0f + std::exp(beta[c] * v)));
            }
    const Tensor prelu =
        OpTestContext("prelu").arg("x", floats({2, 3, 2}, x)).arg("alpha", floats({3}, alpha)).runOne();
    EXPECT_TRUE(tensorNear(prelu, {2, 3, 2}, expectedPrelu));
    const Tensor softplus = OpTestContext("softplus_parametric")
                                .arg("x", floats({2, 3, 2}, x))
                                .arg("alpha", floats({3}, alpha))
                                .arg("beta", floats({3}, beta))
                                .runOne();
    EXPECT_TRUE(tensorNear(softplus, {2, 3, 2}, expectedSoftplus));
}

TEST(OpActivation, BadParametersAreOpErrors) {
    const Tensor x = floats({1, 3, 2}, sampleValues(6));
    EXPECT_TRUE(failsWith(OpTestContext("gelu").arg("x", x).arg("mode", text("FAST")), "unknown mode \"FAST\""));
    // Two values match the last dimension of x but not its three channels, so an op that took the
    // channel count from the wrong axis would accept them.
    EXPECT_TRUE(failsWith(OpTestContext("prelu").arg("x", x).arg("alpha", floats({2}, {1, 2})),
                          "'alpha' has 2 values, expected 3"));
    // A rank 1 x has no axis one to index alpha by, so this must fail even though both hold three
    // values.
    EXPECT_TRUE(failsWith(OpTestContext("prelu").arg("x", floats({3}, {1, 2, 3})).arg("alpha", floats({3}, {1, 2, 3})),
                          "must have rank 2 or more"));
    EXPECT_TRUE(failsWith(OpTestContext("clamped_relu").arg("x", x).arg("alpha", scalar(0.1f)), "missing argument 'beta'"));
}

}  // namespace
}  // namespace coreml::mil::testing
