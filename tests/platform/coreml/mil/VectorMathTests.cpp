#include "platform/coreml/mil/ops/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace coreml::mil {
namespace {

using ArrayFunction = void (*)(const float*, float*, int64_t);

struct MathCase {
    const char* name;
    ArrayFunction function;
    double (*reference)(double);
};

double sigmoidReference(double v) { return 1.0 / (1.0 + std::exp(-v)); }
double siluReference(double v) { return v / (1.0 + std::exp(-v)); }
double expReference(double v) { return std::exp(v); }
double tanhReference(double v) { return std::tanh(v); }

// Every result within 3 ulp of the float64 value; in the deep tails (below
// 1e-30, where subnormal intermediates hold fewer digits) within 1e-42 suffices.
// Infinities and NaN exactly as the reference gives them.
TEST(VectorMath, MatchesFloat64AcrossTheWholeRange) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> x;
    for (float v = -120.0f; v < 120.0f; v += 0.0173f) x.push_back(v);
    // Densely where the sigmoid's and SiLU's roundings add up most.
    for (float v = -8.0f; v < 8.0f; v += 0.0007f) x.push_back(v);
    for (float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 3e-5f, -3e-5f, 0.6249f, 0.6251f, 88.72f, 88.73f, -87.5f, -103.9f,
                    -104.5f, 200.0f, -200.0f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN()})
        x.push_back(v);
    const std::vector<MathCase> cases = {{"exp", expFloats, expReference},
                                         {"sigmoid", sigmoidFloats, sigmoidReference},
                                         {"silu", siluFloats, siluReference},
                                         {"tanh", tanhFloats, tanhReference}};
    for (const MathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd count leaves a partial vector at the end.
        std::vector<float> y(x.size());
        c.function(x.data(), y.data(), static_cast<int64_t>(x.size()));
        int failures = 0;
        for (size_t i = 0; i < x.size() && failures < 5; ++i) {
            const double expected = c.reference(x[i]);
            const float rounded = static_cast<float>(expected);
            bool ok;
            if (std::isnan(expected)) {
                ok = std::isnan(y[i]);
            } else if (std::isinf(rounded)) {
                ok = y[i] == rounded;
            } else {
                const double ulp = std::nextafter(std::fabs(rounded), kInf) - std::fabs(rounded);
                const double error = std::fabs(y[i] - expected);
                ok = error <= 3 * ulp || (std::fabs(expected) < 1e-30 && error <= 1e-42);
            }
            if (!ok) {
                ++failures;
                ADD_FAILURE() << c.name << "(" << x[i] << ") = " << y[i] << ", expected " << expected;
            }
        }
    }
}

}  // namespace
}  // namespace coreml::mil
