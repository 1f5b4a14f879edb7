#include "platform/coreml/mil/ops/VectorMath.h"

#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace coreml::mil {
namespace {

constexpr int kLanes = 16;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

[[gnu::always_inline]] inline Floats splat(float v) { return Floats{} + v; }
[[gnu::always_inline]] inline Ints splatInt(int32_t v) { return Ints{} + v; }

[[gnu::always_inline]] inline Floats bitsToFloats(Ints bits) {
    Floats f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

[[gnu::always_inline]] inline Ints floatsToBits(Floats f) {
    Ints bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

[[gnu::always_inline]] inline Floats absolute(Floats x) { return bitsToFloats(floatsToBits(x) & splatInt(0x7fffffff)); }

// 2^n for n in [-126, 127].
[[gnu::always_inline]] inline Floats powerOfTwo(Ints n) { return bitsToFloats((n + splatInt(127)) << 23); }

// e^x = 2^n · e^r with n = round(x / ln 2) and |r| <= ln 2 / 2; e^r by a
// degree-6 polynomial. 2^n is applied in two halves so that results down in
// the subnormal range stay right.
[[gnu::always_inline]] inline Floats exponential(Floats x) {
    Floats clamped = x < splat(-104.0f) ? splat(-104.0f) : x;
    clamped = clamped > splat(89.0f) ? splat(89.0f) : clamped;
    // Adding 1.5 * 2^23 rounds to the nearest integer, which then stands in
    // the low bits of the sum.
    const Floats magic = splat(12582912.0f);
    const Floats shifted = clamped * splat(1.44269504088896341f) + magic;
    const Ints n = floatsToBits(shifted) - floatsToBits(magic);
    const Floats fn = shifted - magic;
    const Floats r = clamped - fn * splat(0.693359375f) - fn * splat(-2.12194440e-4f);
    // The polynomial in pairs (Estrin), so its steps depend less on each other.
    const Floats r2 = r * r;
    const Floats p01 = splat(5.0000001201e-1f) + r * splat(1.6666665459e-1f);
    const Floats p23 = splat(4.1665795894e-2f) + r * splat(8.3334519073e-3f);
    const Floats p45 = splat(1.3981999507e-3f) + r * splat(1.9875691500e-4f);
    const Floats p = p01 + r2 * (p23 + r2 * p45);
    const Floats q = p * r2 + r + splat(1.0f);
    const Ints half = n >> 1;
    Floats result = q * powerOfTwo(half) * powerOfTwo(n - half);
    result = x > splat(88.72283935546875f) ? splat(__builtin_inff()) : result;
    result = x < splat(-103.972084045410f) ? splat(0.0f) : result;
    return x != x ? x : result;
}

// Split by sign so the exponential never overflows: with e = exp(-|x|),
// 1 / (1 + e) at or above zero and e / (1 + e) below; one division, so one
// rounding beyond the exponential's.
[[gnu::always_inline]] inline Floats logistic(Floats x) {
    const Floats e = exponential(-absolute(x));
    return (x >= splat(0.0f) ? splat(1.0f) : e) / (splat(1.0f) + e);
}

// x · logistic(x) as one quotient: x / (1 + e) or x·e / (1 + e).
[[gnu::always_inline]] inline Floats sigmoidLinearUnit(Floats x) {
    const Floats e = exponential(-absolute(x));
    return (x >= splat(0.0f) ? x : x * e) / (splat(1.0f) + e);
}

// A polynomial near zero (where 1 - e loses digits), 1 - 2 / (e^2|x| + 1) beyond; sign restored.
[[gnu::always_inline]] inline Floats hyperbolicTangent(Floats x) {
    const Floats a = absolute(x);
    const Floats z = a * a;
    Floats small = splat(-5.70498872745e-3f);
    small = small * z + splat(2.06390887954e-2f);
    small = small * z + splat(-5.37397155531e-2f);
    small = small * z + splat(1.33314422036e-1f);
    small = small * z + splat(-3.33332819422e-1f);
    small = small * z * a + a;
    const Floats large = splat(1.0f) - splat(2.0f) / (exponential(a + a) + splat(1.0f));
    const Floats magnitude = a < splat(0.625f) ? small : large;
    return bitsToFloats(floatsToBits(magnitude) | (floatsToBits(x) & splatInt(int32_t(0x80000000u))));
}

template <class Op>
[[gnu::always_inline]] inline void mapLanes(const float* in, float* out, int64_t count, Op op) {
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Floats x;
        std::memcpy(&x, in + i, sizeof x);
        const Floats y = op(x);
        std::memcpy(out + i, &y, sizeof y);
    }
    if (i < count) {
        const size_t rest = static_cast<size_t>(count - i) * sizeof(float);
        Floats x{};
        std::memcpy(&x, in + i, rest);
        const Floats y = op(x);
        std::memcpy(out + i, &y, rest);
    }
}

// Lanes [i, i + kLanes) of `in`, -inf past `count`.
[[gnu::always_inline]] inline Floats lanesOrMinusInf(const float* in, int64_t i, int64_t count) {
    Floats x;
    if (i + kLanes <= count) {
        std::memcpy(&x, in + i, sizeof x);
        return x;
    }
    x = splat(-__builtin_inff());
    for (int64_t lane = 0; i + lane < count; ++lane) x[lane] = in[i + lane];
    return x;
}

#define TAMO_VECTOR_CLONES TAMO_TARGET_CLONES("avx512f", "avx2", "default")

TAMO_VECTOR_CLONES void expFloatsCloned(const float* in, float* out, int64_t count) {
    mapLanes(in, out, count, [](Floats x) { return exponential(x); });
}

TAMO_VECTOR_CLONES void sigmoidFloatsCloned(const float* in, float* out, int64_t count) {
    mapLanes(in, out, count, [](Floats x) { return logistic(x); });
}

TAMO_VECTOR_CLONES void siluFloatsCloned(const float* in, float* out, int64_t count) {
    mapLanes(in, out, count, [](Floats x) { return sigmoidLinearUnit(x); });
}

TAMO_VECTOR_CLONES void tanhFloatsCloned(const float* in, float* out, int64_t count) {
    mapLanes(in, out, count, [](Floats x) { return hyperbolicTangent(x); });
}

TAMO_VECTOR_CLONES void reluFloatsCloned(const float* in, float* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out[i] = in[i] > 0.0f ? in[i] : (std::isnan(in[i]) ? in[i] : 0.0f);
}

TAMO_VECTOR_CLONES void addScaledFloatsCloned(const float* __restrict in, float weight, float* __restrict out,
                                              int64_t count) {
    for (int64_t i = 0; i < count; ++i) out[i] += weight * in[i];
}

// Eight independent partial sums, so they run as vector adds (in any clone,
// the same sums in the same order).
TAMO_VECTOR_CLONES FloatMoments momentsOfFloatsCloned(const float* values, int64_t count) {
    constexpr int64_t kSums = 8;
    FloatMoments m{0.0, 0.0};
    if (count == 0) return m;
    const int64_t whole = count - count % kSums;
    double sums[kSums] = {};
    for (int64_t i = 0; i < whole; i += kSums)
        for (int64_t l = 0; l < kSums; ++l) sums[l] += values[i + l];
    for (int64_t i = whole; i < count; ++i) sums[0] += values[i];
    for (double sum : sums) m.mean += sum;
    m.mean /= static_cast<double>(count);
    double squares[kSums] = {};
    for (int64_t i = 0; i < whole; i += kSums)
        for (int64_t l = 0; l < kSums; ++l) {
            const double d = values[i + l] - m.mean;
            squares[l] += d * d;
        }
    for (int64_t i = whole; i < count; ++i) {
        const double d = values[i] - m.mean;
        squares[0] += d * d;
    }
    for (double square : squares) m.variance += square;
    m.variance /= static_cast<double>(count);
    return m;
}

TAMO_VECTOR_CLONES void normalizeFloatsCloned(const float* __restrict in, float* __restrict out, int64_t count,
                                              float mean, float inverseDeviation, const float* __restrict scales,
                                              const float* __restrict shifts) {
    for (int64_t i = 0; i < count; ++i) out[i] = (in[i] - mean) * inverseDeviation * scales[i] + shifts[i];
}

// A template, like mapLanes, so the lane vectors stay inside each clone's
// own instruction set (clang refuses them across a baseline call).
template <class = void>
[[gnu::always_inline]] inline bool softmaxLanes(const float* in, float* out, int64_t count) {
    if (count <= 0) return false;
    // The largest value and any NaN, a vector at a time.
    Floats largest = splat(-__builtin_inff());
    Ints nan = splatInt(0);
    for (int64_t i = 0; i < count; i += kLanes) {
        const Floats x = lanesOrMinusInf(in, i, count);
        nan |= x != x;
        largest = x > largest ? x : largest;
    }
    float maximum = -__builtin_inff();
    for (int lane = 0; lane < kLanes; ++lane) {
        if (nan[lane]) return false;
        maximum = std::max(maximum, largest[lane]);
    }
    if (std::isinf(maximum)) return false;
    // Exponentials of the shifted values, summed per lane, then in double.
    Floats sums = splat(0.0f);
    const Floats shift = splat(maximum);
    for (int64_t i = 0; i < count; i += kLanes) {
        const Floats y = exponential(lanesOrMinusInf(in, i, count) - shift);
        if (i + kLanes <= count) std::memcpy(out + i, &y, sizeof y);
        else
            for (int64_t lane = 0; i + lane < count; ++lane) out[i + lane] = y[lane];
        sums += y;
    }
    double sum = 0.0;
    for (int lane = 0; lane < kLanes; ++lane) sum += double(sums[lane]);
    const float scale = static_cast<float>(1.0 / sum);
    for (int64_t i = 0; i < count; ++i) out[i] *= scale;
    return true;
}

TAMO_VECTOR_CLONES bool softmaxFloatsCloned(const float* in, float* out, int64_t count) {
    return softmaxLanes(in, out, count);
}

}  // namespace

// The public functions call the clones from inside this file: clang-16 makes
// no clones of a function its header declared earlier in a namespace (it
// silently compiles the baseline only), and a clone set has no symbol of the
// plain name that other files could call.
void expFloats(const float* in, float* out, int64_t count) { expFloatsCloned(in, out, count); }
void sigmoidFloats(const float* in, float* out, int64_t count) { sigmoidFloatsCloned(in, out, count); }
void siluFloats(const float* in, float* out, int64_t count) { siluFloatsCloned(in, out, count); }
void tanhFloats(const float* in, float* out, int64_t count) { tanhFloatsCloned(in, out, count); }
void reluFloats(const float* in, float* out, int64_t count) { reluFloatsCloned(in, out, count); }
bool softmaxFloats(const float* in, float* out, int64_t count) { return softmaxFloatsCloned(in, out, count); }
void addScaledFloats(const float* in, float weight, float* out, int64_t count) {
    addScaledFloatsCloned(in, weight, out, count);
}
FloatMoments momentsOfFloats(const float* values, int64_t count) { return momentsOfFloatsCloned(values, count); }
void normalizeFloats(const float* in, float* out, int64_t count, float mean, float inverseDeviation, const float* scales,
                     const float* shifts) {
    normalizeFloatsCloned(in, out, count, mean, inverseDeviation, scales, shifts);
}

void layerNormalizeRow(const float* in, float* out, int64_t count, float epsilon, const float* scales,
                       const float* shifts) {
    const FloatMoments m = momentsOfFloatsCloned(in, count);
    const float inverseDeviation = static_cast<float>(1.0 / std::sqrt(m.variance + epsilon));
    normalizeFloatsCloned(in, out, count, static_cast<float>(m.mean), inverseDeviation, scales, shifts);
}

void applyActivation(FusedActivation activation, float* values, int64_t count) {
    switch (activation) {
        case FusedActivation::none: return;
        case FusedActivation::relu: return reluFloats(values, values, count);
        case FusedActivation::sigmoid: return sigmoidFloats(values, values, count);
        case FusedActivation::silu: return siluFloats(values, values, count);
    }
}

}  // namespace coreml::mil
