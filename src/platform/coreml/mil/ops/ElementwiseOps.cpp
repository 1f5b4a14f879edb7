// Elementwise kernels: broadcasting binary arithmetic, comparisons and logic,
// unary math, clip/threshold and select. Floats compute in fp32; int32 inputs
// keep integer arithmetic with wrap-around, and division by zero is an op error.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace coreml::mil {
namespace {

// The one int32 whose negation does not fit, so dividing it by -1 overflows.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Signed overflow is undefined in C++; integer ops wrap like two's-complement hardware.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// One float operand is enough to send an op down the float path.
bool isIntegerPair(const Tensor& x, const Tensor& y) {
    return x.storage() == Storage::i32 && y.storage() == Storage::i32;
}

// x wins over y when both are floats, even if their dtypes differ. The fp32 fallback serves pairs
// without a float, such as the bool and int32 mix that select accepts.
DType floatResultTag(const Tensor& x, const Tensor& y) {
    if (x.storage() == Storage::f32) return x.dtype();
    if (y.storage() == Storage::f32) return y.dtype();
    return DType::fp32;
}

// Both operands are read through FloatData, so an int32 operand can be paired with a float one.
// The flat path and the broadcast path give the same values; the first only avoids working out
// offsets.
template <class Op>
Tensor binaryFloat(const OpContext& ctx, const Tensor& x, const Tensor& y, Op op) {
    const Shape out = broadcastShapes(ctx, x.shape(), y.shape());
    const FloatData a(x), b(y);
    Tensor result = Tensor::uninitialized(floatResultTag(x, y), out);
    float* r = result.mutableF32();
    const int64_t count = elementCount(out);
    // Counts are compared as well as shapes, so x of shape [3] with y of shape [1, 1] also takes
    // the flat path: the output [1, 3] has the same element order as x.
    if (x.shape() == y.shape() || (x.count() == count && y.count() == 1) || (x.count() == 1 && y.count() == count)) {
        // Same shapes, or one side a single value: a flat loop, split over threads.
        // Each case its own loop, so the compiler sees unit strides and vectorises it.
        const float* __restrict left = a.data();
        const float* __restrict right = b.data();
        // Each range writes only its own part of r, so no lock is needed. The lambda holds locals
        // by reference, so parallelFor must not return before the ranges are done.
        parallelFor(count, kElementwiseGrain, [&](int64_t begin, int64_t end) {
            if (x.count() == 1)
                for (int64_t i = begin; i < end; ++i) r[i] = op(left[0], right[i]);
            else if (y.count() == 1)
                for (int64_t i = begin; i < end; ++i) r[i] = op(left[i], right[0]);
            else
                for (int64_t i = begin; i < end; ++i) r[i] = op(left[i], right[i]);
        });
        return result;
    }
    // o is the flat output position and off holds the matching element in each operand. With x [2,
    // 1] and y [3] the output is [2, 3], and position 4 (row 1, column 1) reads x[1] and y[1].
    forEachBroadcast<2>(out, {broadcastStrides(x.shape(), out), broadcastStrides(y.shape(), out)},
                        [&](int64_t o, const std::array<int64_t, 2>& off) { r[o] = op(a[off[0]], b[off[1]]); });
    return result;
}

// Runs as one sequential pass with no flat path. The op may stop the kernel through ctx.fail, as
// the division ops do on a zero divisor.
template <class Op>
Tensor binaryInt(const OpContext& ctx, const Tensor& x, const Tensor& y, Op op) {
    const Shape out = broadcastShapes(ctx, x.shape(), y.shape());
    const int32_t* a = x.i32();
    const int32_t* b = y.i32();
    Tensor result = Tensor::uninitialized(x.dtype(), out);
    int32_t* r = result.mutableI32();
    forEachBroadcast<2>(out, {broadcastStrides(x.shape(), out), broadcastStrides(y.shape(), out)},
                        [&](int64_t o, const std::array<int64_t, 2>& off) { r[o] = op(a[off[0]], b[off[1]]); });
    return result;
}

// An arithmetic op: integer and float variants; bool or string operands are refused.
template <class IntOp, class FloatOp>
OpKernel arithmetic(IntOp intOp, FloatOp floatOp) {
    // The ops are captured by value because the returned kernel outlives this call.
    return [intOp, floatOp](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        const Tensor& y = ctx.input("y");
        requireNumeric(ctx, x, "x");
        requireNumeric(ctx, y, "y");
        // The integer op also receives ctx so that it can report an error for a single element.
        // The float op has no need of it, since float division by zero yields infinity or NaN.
        if (isIntegerPair(x, y))
            return std::vector<Tensor>{binaryInt(ctx, x, y, [&](int32_t a, int32_t b) { return intOp(ctx, a, b); })};
        return std::vector<Tensor>{binaryFloat(ctx, x, y, floatOp)};
    };
}

void requireNonZeroDivisor(const OpContext& ctx, int32_t b) {
    if (b == 0) ctx.fail("integer division by zero");
}

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ. -7 / 2 truncates to -3 with remainder -1 and becomes -4; 6 / -2 is exact
// and stays -3.
int32_t floorDivInt(const OpContext& ctx, int32_t a, int32_t b) {
    requireNonZeroDivisor(ctx, b);
    // This quotient, 2147483648, does not fit in int32 and the plain division would be undefined.
    // The wrapped value is returned instead.
    if (a == kInt32Min && b == -1) return kInt32Min;
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The result takes the sign of the divisor, which pairs it with floorDivInt: a == q * b + r. -7
// mod 2 starts as -1 and becomes 1; 7 mod -2 starts as 1 and becomes -1.
int32_t modInt(const OpContext& ctx, int32_t a, int32_t b) {
    requireNonZeroDivisor(ctx, b);
    // Any remainder by -1 is 0. Answering early also avoids kInt32Min % -1, which is undefined.
    if (b == -1) return 0;
    int32_t r = a % b;
    // r and b have opposite signs here, so the sum cannot overflow.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

int32_t powInt(const OpContext& ctx, int32_t base, int32_t exponent) {
    // A negative power is the reciprocal truncated to an integer. It is 0 unless the base is 1 or
    // -1, so 2 to the power -1, which is 0.5, gives 0.
    if (exponent < 0) {
        if (base == 0) ctx.fail("integer division by zero (zero to a negative power)");
        if (base == 1) return 1;
        // An odd negative exponent leaves -1 from % 2, not 1, so the test has to be against 0.
        if (base == -1) return (exponent % 2 == 0) ? 1 : -1;
        return 0;
    }
    // Squaring and multiplying in unsigned arithmetic wraps modulo 2^32 without undefined
    // behaviour. For 3 to the power 5, bit 0 makes the result 3, factor goes 9 then 81, and bit 2
    // makes it 3 * 81 = 243. An exponent of 0 skips the loop and gives 1, for base 0 too.
    uint32_t result = 1;
    uint32_t factor = static_cast<uint32_t>(base);
    for (uint32_t e = static_cast<uint32_t>(exponent); e != 0; e >>= 1) {
        if (e & 1u) result *= factor;
        factor *= factor;
    }
    return static_cast<int32_t>(result);
}

// fmod keeps the sign of the dividend; the correction gives the result the sign of the divisor, as
// modInt does. -5.5 mod 2 goes from -1.5 to 0.5.
float floatMod(float a, float b) {
    float r = std::fmod(a, b);
    if (r != 0.0f && ((r < 0.0f) != (b < 0.0f))) r += b;
    return r;
}

void registerArithmetic(OpRegistry& registry) {
    // Widening to int64 before adding keeps the sum exact, and wrap then folds it back: 2147483647
    // + 1 becomes -2147483648. The product of two int32 values fits in int64 too, so sub and mul
    // work the same way.
    registry.add("add", arithmetic([](const OpContext&, int32_t a, int32_t b) { return wrap(int64_t{a} + b); },
                                   [](float a, float b) { return a + b; }));
    registry.add("sub", arithmetic([](const OpContext&, int32_t a, int32_t b) { return wrap(int64_t{a} - b); },
                                   [](float a, float b) { return a - b; }));
    registry.add("mul", arithmetic([](const OpContext&, int32_t a, int32_t b) { return wrap(int64_t{a} * b); },
                                   [](float a, float b) { return a * b; }));
    registry.add("real_div", arithmetic(
                                 [](const OpContext& ctx, int32_t a, int32_t b) {
                                     requireNonZeroDivisor(ctx, b);
                                     // Two integers give a truncated integer, not a fraction: -7 /
                                     // 2 is -3 here but -4 in floor_div. The 64-bit division can
                                     // hold kInt32Min / -1, so no special case is needed before
                                     // wrap.
                                     return wrap(int64_t{a} / b);
                                 },
                                 [](float a, float b) { return a / b; }));
    registry.add("floor_div", arithmetic(floorDivInt, [](float a, float b) { return std::floor(a / b); }));
    registry.add("mod", arithmetic(modInt, floatMod));
    registry.add("pow", arithmetic(powInt, [](float a, float b) { return std::pow(a, b); }));
    // NaN on either side gives NaN. The isnan test returns a NaN a, and a NaN b makes a > b false,
    // which selects b. minimum relies on the same ordering.
    registry.add("maximum", arithmetic([](const OpContext&, int32_t a, int32_t b) { return std::max(a, b); },
                                       [](float a, float b) { return std::isnan(a) || a > b ? a : b; }));
    registry.add("minimum", arithmetic([](const OpContext&, int32_t a, int32_t b) { return std::min(a, b); },
                                       [](float a, float b) { return std::isnan(a) || a < b ? a : b; }));
}

// Exact for int32 as well as float values.
std::vector<double> toDoubles(const Tensor& t) {
    if (t.storage() == Storage::f32) return std::vector<double>(t.f32(), t.f32() + t.count());
    // Going through float instead would round 16777217 to 16777216 and make the two compare equal.
    const std::vector<int32_t> ints = toInts(t);
    return std::vector<double>(ints.begin(), ints.end());
}

// Comparisons read ints exactly, mixed int/float pairs in double, and bools as 0/1.
template <class Compare>
OpKernel comparison(Compare compare) {
    return [compare](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        const Tensor& y = ctx.input("y");
        requireNotString(ctx, x, "x");
        requireNotString(ctx, y, "y");
        const Shape out = broadcastShapes(ctx, x.shape(), y.shape());
        Tensor result = Tensor::uninitialized(DType::boolean, out);
        uint8_t* r = result.mutableU8();
        const auto strides = std::array<std::vector<int64_t>, 2>{broadcastStrides(x.shape(), out),
                                                                 broadcastStrides(y.shape(), out)};
        // Two float tensors are compared in place. Any other pair is first copied into vectors of
        // doubles, which costs memory for both operands.
        if (x.storage() == Storage::f32 && y.storage() == Storage::f32) {
            const float* a = x.f32();
            const float* b = y.f32();
            // With a NaN operand each of the registered comparisons gives 0, except not_equal,
            // which gives 1.
            forEachBroadcast<2>(out, strides, [&](int64_t o, const std::array<int64_t, 2>& off) {
                r[o] = compare(a[off[0]], b[off[1]]) ? 1 : 0;
            });
        } else {
            const std::vector<double> a = toDoubles(x);
            const std::vector<double> b = toDoubles(y);
            forEachBroadcast<2>(out, strides, [&](int64_t o, const std::array<int64_t, 2>& off) {
                r[o] = compare(a[off[0]], b[off[1]]) ? 1 : 0;
            });
        }
        return std::vector<Tensor>{result};
    };
}

// Operands of different types can be mixed, because each is reduced to zero or non-zero before
// logic sees it. NaN counts as true.
template <class Logic>
OpKernel logical(Logic logic) {
    return [logic](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        const Tensor& y = ctx.input("y");
        requireNotString(ctx, x, "x");
        requireNotString(ctx, y, "y");
        const Shape out = broadcastShapes(ctx, x.shape(), y.shape());
        const FloatData fa(x), fb(y);
        Tensor result = Tensor::uninitialized(DType::boolean, out);
        uint8_t* r = result.mutableU8();
        forEachBroadcast<2>(out, {broadcastStrides(x.shape(), out), broadcastStrides(y.shape(), out)},
                            [&](int64_t o, const std::array<int64_t, 2>& off) {
                                r[o] = logic(fa[off[0]] != 0.0f, fb[off[1]] != 0.0f) ? 1 : 0;
                            });
        return std::vector<Tensor>{result};
    };
}

void registerComparisonsAndLogic(OpRegistry& registry) {
    // The generic parameters let one lambda serve both the float and the double path of
    // comparison.
    registry.add("equal", comparison([](auto a, auto b) { return a == b; }));
    registry.add("not_equal", comparison([](auto a, auto b) { return a != b; }));
    registry.add("greater", comparison([](auto a, auto b) { return a > b; }));
    registry.add("greater_equal", comparison([](auto a, auto b) { return a >= b; }));
    registry.add("less", comparison([](auto a, auto b) { return a < b; }));
    registry.add("less_equal", comparison([](auto a, auto b) { return a <= b; }));
    registry.add("logical_and", logical([](bool a, bool b) { return a && b; }));
    registry.add("logical_or", logical([](bool a, bool b) { return a || b; }));
    registry.add("logical_xor", logical([](bool a, bool b) { return a != b; }));
    // Has one input and no broadcasting, so it does not go through logical. Testing for == 0 is
    // the exact opposite of the != 0 test there, so NaN gives 0.
    registry.add("logical_not", [](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNotString(ctx, x, "x");
        const FloatData a(x);
        Tensor result = Tensor::uninitialized(DType::boolean, x.shape());
        uint8_t* r = result.mutableU8();
        for (int64_t i = 0; i < x.count(); ++i) r[i] = a[i] == 0.0f ? 1 : 0;
        return std::vector<Tensor>{result};
    });
}

// A float-only unary op; integer inputs are read as floats and give fp32.
template <class Op>
OpKernel unaryFloat(Op op) {
    // op is copied into the kernel, but anything op itself captured by reference must still be
    // alive when the kernel runs. Callers that pass such lambdas run the kernel at once instead of
    // storing it.
    return [op](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNumeric(ctx, x, "x");
        const FloatData a(x);
        Tensor result = Tensor::uninitialized(floatTag(x), x.shape());
        float* r = result.mutableF32();
        for (int64_t i = 0; i < x.count(); ++i) r[i] = op(a[i]);
        return std::vector<Tensor>{result};
    };
}

// A float-only unary op with an array kernel, split over the prediction's threads.
OpKernel unaryArray(void (*fn)(const float*, float*, int64_t)) {
    // fn may be handed any part of the array, so each output element must depend only on the input
    // element at the same position.
    return [fn](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNumeric(ctx, x, "x");
        return std::vector<Tensor>{mappedFloats(x, fn)};
    };
}

// A unary op that also keeps int32 inputs integral.
template <class IntOp, class FloatOp>
OpKernel unaryNumeric(IntOp intOp, FloatOp floatOp) {
    return [intOp, floatOp](const OpContext& ctx) {
        const Tensor& x = ctx.input("x");
        requireNumeric(ctx, x, "x");
        // Strings and bools were refused above, so what is not i32 here is float. The float kernel
        // is built and run on the spot with the same ctx.
        if (x.storage() != Storage::i32) return unaryFloat(floatOp)(ctx);
        Tensor result = Tensor::uninitialized(x.dtype(), x.shape());
        int32_t* r = result.mutableI32();
        for (int64_t i = 0; i < x.count(); ++i) r[i] = intOp(x.i32()[i]);
        return std::vector<Tensor>{result};
    };
}

// ln/rsqrt/inverse shift their input by an epsilon that keeps zero finite.
template <class Op>
OpKernel unaryWithEpsilon(double defaultEpsilon, Op op) {
    return [defaultEpsilon, op](const OpContext& ctx) {
        // Narrowed to float because the kernel adds it in fp32. The log default of 1e-45 rounds to
        // the smallest positive float, not to zero, so log of 0 is about -103.28 instead of minus
        // infinity.
        const float epsilon = static_cast<float>(ctx.floatParam("epsilon", defaultEpsilon));
        // The epsilon is added to each input, not only to zero. With its default, inverse of 0 is
        // 1 / 0.0001, about 10000, and inverse of 2 is 1 / 2.0001.
        return unaryFloat([&](float v) { return op(v + epsilon); })(ctx);
    };
}

int32_t exp2Int(int32_t v) {
    // 2 to a negative power is a fraction, which truncates to 0.
    if (v < 0) return 0;
    if (v >= 31) return v == 31 ? kInt32Min : 0;  // wraps like repeated doubling
    // v is between 0 and 30 here, so the largest result, 1073741824, still fits.
    return int32_t{1} << v;
}

void registerUnary(OpRegistry& registry) {
    // The negation is done in 64 bits because kInt32Min has no positive int32 counterpart. It
    // wraps back to itself, so abs can return a negative number for that one input.
    registry.add("abs", unaryNumeric([](int32_t v) { return v < 0 ? wrap(-int64_t{v}) : v; },
                                     [](float v) { return std::fabs(v); }));
    // The last branch returns v itself, so NaN stays NaN and -0.0 keeps its sign.
    registry.add("sign", unaryNumeric([](int32_t v) { return (v > 0) - (v < 0); },
                                      [](float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : v; }));
    registry.add("square", unaryNumeric([](int32_t v) { return wrap(int64_t{v} * v); },
                                        [](float v) { return v * v; }));
    registry.add("exp2", unaryNumeric(exp2Int, [](float v) { return std::exp2(v); }));
    // Inputs outside the domain of a function are not errors: sqrt(-1), asin(2) and the like give
    // NaN in that element.
    registry.add("sqrt", unaryFloat([](float v) { return std::sqrt(v); }));
    registry.add("exp", unaryArray(expFloats));
    registry.add("erf", unaryFloat([](float v) { return std::erf(v); }));
    // unaryFloat gives an int32 input an fp32 result, even though rounding leaves whole numbers
    // unchanged. Magnitudes above 2^24 may lose their low digits on the way.
    registry.add("floor", unaryFloat([](float v) { return std::floor(v); }));
    registry.add("ceil", unaryFloat([](float v) { return std::ceil(v); }));
    registry.add("sin", unaryFloat([](float v) { return std::sin(v); }));
    registry.add("cos", unaryFloat([](float v) { return std::cos(v); }));
    registry.add("tan", unaryFloat([](float v) { return std::tan(v); }));
    registry.add("asin", unaryFloat([](float v) { return std::asin(v); }));
    registry.add("acos", unaryFloat([](float v) { return std::acos(v); }));
    registry.add("atan", unaryFloat([](float v) { return std::atan(v); }));
    registry.add("sinh", unaryFloat([](float v) { return std::sinh(v); }));
    registry.add("cosh", unaryFloat([](float v) { return std::cosh(v); }));
    registry.add("tanh", unaryArray(tanhFloats));
    registry.add("atanh", unaryFloat([](float v) { return std::atanh(v); }));
    // nearbyint under the default rounding mode rounds halves to even.
    registry.add("round", unaryFloat([](float v) { return std::nearbyint(v); }));
    registry.add("rsqrt", unaryWithEpsilon(1e-12, [](float v) { return 1.0f / std::sqrt(v); }));
    registry.add("inverse", unaryWithEpsilon(1e-4, [](float v) { return 1.0f / v; }));
    registry.add("log", unaryWithEpsilon(1e-45, [](float v) { return std::log(v); }));
}

void registerBounds(OpRegistry& registry) {
    registry.add("clip", [](const OpContext& ctx) {
        const float alpha = static_cast<float>(ctx.floatParam("alpha"));
        const float beta = static_cast<float>(ctx.floatParam("beta"));
        // The upper bound is applied last, so beta wins if alpha is greater: with alpha 5 and beta
        // 3 each number becomes 3. NaN is passed through explicitly, so this does not hang on the
        // argument order of max and min.
        return unaryFloat([&](float v) { return std::isnan(v) ? v : std::min(std::max(v, alpha), beta); })(ctx);
    });
    registry.add("threshold", [](const OpContext& ctx) {
        const double alpha = ctx.floatParam("alpha");
        // For integers the bound is rounded up, since the smallest int32 not below 2.5 is 3. The
        // clamp keeps the cast in range: an alpha of 1e12 becomes 2147483647.
        const int32_t intAlpha = static_cast<int32_t>(std::clamp(std::ceil(alpha), -2147483648.0, 2147483647.0));
        const float floatAlpha = static_cast<float>(alpha);
        // The lambdas refer to locals by reference, which holds because the kernel is called
        // before this function returns.
        return unaryNumeric([&](int32_t v) { return std::max(v, intAlpha); },
                            [&](float v) { return std::isnan(v) ? v : std::max(v, floatAlpha); })(ctx);
    });
}

// select(cond, a, b): all three broadcast together; an int/float pair computes as float.
std::vector<Tensor> selectKernel(const OpContext& ctx) {
    const Tensor& cond = ctx.input("cond");
    const Tensor& a = ctx.input("a");
    const Tensor& b = ctx.input("b");
    requireNotString(ctx, cond, "cond");
    requireNotString(ctx, a, "a");
    requireNotString(ctx, b, "b");
    const Shape out = broadcastShapes(ctx, broadcastShapes(ctx, cond.shape(), a.shape()), b.shape());
    // cond may be any non-string type; a non-zero element, NaN included, picks a.
    const FloatData c(cond);
    const std::array<std::vector<int64_t>, 3> strides{broadcastStrides(cond.shape(), out),
                                                      broadcastStrides(a.shape(), out), broadcastStrides(b.shape(), out)};
    // Values of the same non-float storage are copied as bytes and never pass through float, so
    // large int32 values stay exact. The result takes the dtype of a.
    if (a.storage() == b.storage() && a.storage() != Storage::f32) {
        Tensor result = Tensor::uninitialized(a.dtype(), out);
        const size_t bytes = elementBytes(a);
        const uint8_t* pa = rawBytes(a);
        const uint8_t* pb = rawBytes(b);
        uint8_t* r = mutableRawBytes(result);
        forEachBroadcast<3>(out, strides, [&](int64_t o, const std::array<int64_t, 3>& off) {
            // off counts elements while pa and pb are byte pointers, hence the factor. One width
            // serves both because a and b share the same storage.
            const uint8_t* src = c[off[0]] != 0.0f ? pa + off[1] * bytes : pb + off[2] * bytes;
            std::copy_n(src, bytes, r + o * bytes);
        });
        return {result};
    }
    // Reached when either side is a float or the storages differ. An int32 side is converted, so
    // magnitudes above 2^24 may be rounded.
    const FloatData fa(a), fb(b);
    Tensor result = Tensor::uninitialized(floatResultTag(a, b), out);
    float* r = result.mutableF32();
    forEachBroadcast<3>(out, strides, [&](int64_t o, const std::array<int64_t, 3>& off) {
        r[o] = c[off[0]] != 0.0f ? fa[off[1]] : fb[off[2]];
    });
    return {result};
}

}  // namespace

void registerElementwiseOps(OpRegistry& registry) {
    registerArithmetic(registry);
    registerComparisonsAndLogic(registry);
    registerUnary(registry);
    registerBounds(registry);
    registry.add("select", selectKernel);
    // The quantization ops are added along with the elementwise ones, so a caller of this function
    // gets both from one call.
    registerQuantizationOps(registry);
}

}  // namespace coreml::mil
