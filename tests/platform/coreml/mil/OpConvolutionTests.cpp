/*
 * Checks conv, conv_transpose and the pooling ops against slow nested-loop references. Each table
 * row holds the shapes and parameters of one case together with the padding and output shape that
 * the op must derive for itself. The references take those worked-out numbers directly, so a
 * mistake in the op's shape or padding arithmetic shows up as a mismatch. Helpers bring one- and
 * two-dimensional cases up to three spatial dimensions, and further tests match the error messages
 * for inconsistent arguments.
 */
#include "OpTestContext.h"

#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/GemmKernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace coreml::mil::testing {
namespace {

// Spatial lists padded to three dims with leading `fill`s, so one reference loop serves 1-D to 3-D.
std::vector<int64_t> three(std::vector<int64_t> v, int64_t fill) {
    // {2, 1} with fill 1 becomes {1, 2, 1}. The list may hold at most three entries: the count is
    // unsigned, so a fourth would wrap it round to a huge number.
    v.insert(v.begin(), 3 - v.size(), fill);
    return v;
}

// Drops the two leading dimensions, batch and channels for x or the two channel counts for a
// weight, so {2, 4, 10} leaves {10}. The shape needs at least rank 2.
std::vector<int64_t> tail(const Shape& shape) { return std::vector<int64_t>(shape.begin() + 2, shape.end()); }

// Layouts are x [N, Cin, *D] and weight [Cout, Cin/groups, *K], and strides, dilations and
// padBefore have one entry per spatial dimension. pad holds before and after pairs instead: {1, 0,
// 0, 1} pads the first dimension by 1 in front and the second by 1 behind, which gives padBefore
// {1, 0}.
struct ConvCase {
    const char* name;
    Shape x;
    Shape weight;
    std::vector<int32_t> strides;
    std::vector<int32_t> dilations;
    const char* padType;
    std::vector<int32_t> pad;  // custom only
    int groups;
    std::vector<int64_t> padBefore;  // what the padding type must work out to
    // Also sets the loop bounds of the reference, so a wrong shape here cannot go unnoticed: the
    // op's result is compared with it.
    Shape expected;
};

// out[n, co, o] = bias[co] + sum over the group's input channels and taps of x[n, ci, o*s - pb + k*d] * w[co, ci', k]
std::vector<float> referenceConv(const ConvCase& c, const std::vector<float>& x, const std::vector<float>& w,
                                 const std::vector<float>& bias) {
    const auto in = three(tail(c.x), 1), k = three(tail(c.weight), 1), out = three(tail(c.expected), 1);
    std::vector<int64_t> s(c.strides.begin(), c.strides.end()), d(c.dilations.begin(), c.dilations.end());
    s = three(s, 1), d = three(d, 1);
    // Added dimensions get padding 0 but size, stride and dilation 1, so they contribute a single
    // pass at index 0 and leave the result unchanged.
    const auto pb = three(c.padBefore, 0);
    // Both channel counts must divide evenly by groups, or the group arithmetic below would leave
    // channels out.
    const int64_t cin = c.x[1], cout = c.weight[0], cinG = cin / c.groups, coutG = cout / c.groups;
    std::vector<float> result;
    for (int64_t n = 0; n < c.x[0]; ++n)
        for (int64_t co = 0; co < cout; ++co)
            for (int64_t o0 = 0; o0 < out[0]; ++o0)
                for (int64_t o1 = 0; o1 < out[1]; ++o1)
                    for (int64_t o2 = 0; o2 < out[2]; ++o2) {
                        double sum = bias[co];
                        for (int64_t ci = 0; ci < cinG; ++ci)
                            for (int64_t k0 = 0; k0 < k[0]; ++k0)
                                for (int64_t k1 = 0; k1 < k[1]; ++k1)
                                    for (int64_t k2 = 0; k2 < k[2]; ++k2) {
                                        // With stride 2, dilation 2 and 2 padded in front, output
                                        // 0 has its three taps at -2, 0 and 2.
                                        const int64_t i0 = o0 * s[0] - pb[0] + k0 * d[0];
                                        const int64_t i1 = o1 * s[1] - pb[1] + k1 * d[1];
                                        const int64_t i2 = o2 * s[2] - pb[2] + k2 * d[2];
                                        // Padding counts as zero, so a tap outside the input adds
                                        // nothing and can be skipped, which also keeps the index
                                        // into x within bounds.
                                        if (i0 < 0 || i0 >= in[0] || i1 < 0 || i1 >= in[1] || i2 < 0 || i2 >= in[2])
                                            continue;
                                        // Finds the input channel within the output's group. With
                                        // 4 inputs, 6 outputs and 2 groups, output 4 belongs to
                                        // group 4 / 3 = 1 and reads channels 2 and 3.
                                        const int64_t channel = (co / coutG) * cinG + ci;
                                        const float xv = x[(((n * cin + channel) * in[0] + i0) * in[1] + i1) * in[2] + i2];
                                        // The weight is indexed with the group-local ci, not with
                                        // channel, because its second dimension holds just one
                                        // group's inputs.
                                        const float wv = w[(((co * cinG + ci) * k[0] + k0) * k[1] + k1) * k[2] + k2];
                                        sum += double(xv) * wv;
                                    }
                        result.push_back(static_cast<float>(sum));
                    }
    return result;
}

TEST(OpConvolution, ConvMatchesDirectComputation) {
    // "same" aims for ceil(D / stride) outputs. Length 11 with stride 2 gives 6, the dilated
    // kernel spans 5, and the total padding is 5 * 2 + 5 - 11 = 4, so 2 go in front. Length 8 with
    // kernel 4 needs 3 in total: "same" puts 1 in front and "same_lower" puts 2.
    const std::vector<ConvCase> cases = {
        {"1d valid", {2, 4, 10}, {6, 4, 3}, {1}, {1}, "valid", {}, 1, {0}, {2, 6, 8}},
        {"1d custom pad", {1, 5, 7}, {8, 5, 3}, {1}, {1}, "custom", {1, 1}, 1, {1}, {1, 8, 7}},
        {"1d same, stride 2, dilation 2", {1, 3, 11}, {4, 3, 3}, {2}, {2}, "same", {}, 1, {2}, {1, 4, 6}},
        {"1d same puts the odd pad after", {1, 2, 8}, {2, 2, 4}, {1}, {1}, "same", {}, 1, {1}, {1, 2, 8}},
        {"1d same_lower puts it before", {1, 2, 8}, {2, 2, 4}, {1}, {1}, "same_lower", {}, 1, {2}, {1, 2, 8}},
        {"1d two groups", {1, 4, 6}, {6, 2, 3}, {1}, {1}, "valid", {}, 2, {0}, {1, 6, 4}},
        {"1d depthwise", {1, 3, 9}, {3, 1, 5}, {1}, {1}, "custom", {2, 2}, 3, {2}, {1, 3, 9}},
        {"1d depthwise, stride 2, dilation 2, uneven pad", {2, 4, 12}, {4, 1, 3}, {2}, {2}, "custom", {3, 1}, 4, {3},
         {2, 4, 6}},
        {"2d depthwise, stride 2, pad 1", {1, 3, 7, 6}, {3, 1, 3, 3}, {2, 2}, {1, 1}, "custom", {1, 1, 1, 1}, 3, {1, 1},
         {1, 3, 4, 3}},
        {"2d strides, dilations, asymmetric pad", {1, 3, 6, 5}, {4, 3, 3, 2}, {2, 1}, {1, 2}, "custom", {1, 0, 0, 1}, 1,
         {1, 0}, {1, 4, 3, 4}},
        {"2d pointwise", {2, 4, 3, 3}, {5, 4, 1, 1}, {1, 1}, {1, 1}, "valid", {}, 1, {0, 0}, {2, 5, 3, 3}},
        {"2d groups with same", {1, 4, 5, 5}, {4, 2, 3, 3}, {1, 1}, {1, 1}, "same", {}, 2, {1, 1}, {1, 4, 5, 5}},
        {"3d", {1, 2, 3, 4, 4}, {2, 2, 2, 2, 2}, {1, 1, 1}, {1, 1, 1}, "valid", {}, 1, {0, 0, 0}, {1, 2, 2, 3, 3}},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = sampleValues(elementCount(c.x), 11);
        const std::vector<float> w = sampleValues(elementCount(c.weight), 12);
        const std::vector<float> bias = sampleValues(c.weight[0], 13);
        OpTestContext op("conv");
        op.arg("x", floats(c.x, x, DType::fp16))
            .arg("weight", floats(c.weight, w))
            .arg("bias", floats({c.weight[0]}, bias))
            .arg("strides", intVector(c.strides))
            .arg("dilations", intVector(c.dilations))
            .arg("pad_type", text(c.padType))
            .arg("groups", scalarInt(c.groups));
        // pad goes in for custom cases alone. For the other types the op has to work the amounts
        // out, and the reference uses padBefore to check them.
        if (!c.pad.empty()) op.arg("pad", intVector(c.pad));
        const Tensor result = op.runOne();
        EXPECT_TRUE(tensorNear(result, c.expected, referenceConv(c, x, w, bias), 1e-5f));
        // Only x is marked fp16 here, so the result has to take its type from x.
        EXPECT_EQ(result.dtype(), DType::fp16);
    }
}

// Single-group convolutions of small depth gather their input straight into
// the matrix tiles: outputs spanning many tiles on both sides, cut off at the
// edges, padding on every side, with each kernel this machine runs and on
// four threads; a depth just past the limit takes the product path.
TEST(OpConvolution, SmallDepthConvMatchesDirectComputationOnEveryKernel) {
    // Depth is input channels per group times kernel taps: 1 * 3 * 3 = 9, 3 * 5 = 15, 4 * 4 * 4 =
    // 64 and 8 * 3 * 3 = 72. The last two rows lie on either side of the limit.
    const std::vector<ConvCase> cases = {
        {"2d one channel, stride 2, pad 1 (a spectrogram's first layer)", {2, 1, 37, 29}, {20, 1, 3, 3}, {2, 2}, {1, 1},
         "custom", {1, 1, 1, 1}, 1, {1, 1}, {2, 20, 19, 15}},
        {"1d three channels, dilation 2", {1, 3, 100}, {17, 3, 5}, {1}, {2}, "valid", {}, 1, {0}, {1, 17, 92}},
        {"2d depth 64, uneven pad", {1, 4, 12, 11}, {33, 4, 4, 4}, {1, 2}, {1, 1}, "custom", {2, 1, 0, 3}, 1, {2, 0},
         {1, 33, 12, 6}},
        {"2d depth 72 (the product path)", {1, 8, 9, 9}, {15, 8, 3, 3}, {1, 1}, {1, 1}, "valid", {}, 1, {0, 0}, {1, 15, 7, 7}},
    };
    std::vector<const GemmKernel*> kernels;
    for (const GemmKernel* kernel : {&portableGemmKernel(), &avx2GemmKernel(), &avx512GemmKernel()}) {
        // Kernels that this machine cannot run are left out rather than reported as failures, so
        // coverage depends on the processor.
        if (machineRuns(*kernel)) kernels.push_back(kernel);
    }
    for (const GemmKernel* kernel : kernels) {
        // This and the thread budget below need names. An unnamed temporary would be destroyed at
        // the end of its own statement, before the convolutions run.
        const ScopedGemmKernel chosen(*kernel);
        for (const int threads : {1, 4}) {
            const ScopedThreadBudget budget(threads);
            for (const ConvCase& c : cases) {
                // The same cases repeat for each kernel and thread count, so a failure message has
                // to name all three to be traced.
                SCOPED_TRACE(std::string(c.name) + ", " + kernel->name + ", threads " + std::to_string(threads));
                const std::vector<float> x = sampleValues(elementCount(c.x), 21);
                const std::vector<float> w = sampleValues(elementCount(c.weight), 22);
                const std::vector<float> bias = sampleValues(c.weight[0], 23);
                OpTestContext op("conv");
                op.arg("x", floats(c.x, x))
                    .arg("weight", floats(c.weight, w))
                    .arg("bias", floats({c.weight[0]}, bias))
                    .arg("strides", intVector(c.strides))
                    .arg("dilations", intVector(c.dilations))
                    .arg("pad_type", text(c.padType))
                    .arg("groups", scalarInt(c.groups));
                if (!c.pad.empty()) op.arg("pad", intVector(c.pad));
                EXPECT_TRUE(tensorNear(op.runOne(), c.expected, referenceConv(c, x, w, bias), 1e-5f));
            }
        }
    }
}

TEST(OpConvolution, ConvDefaultsAreValidUnitStridesAndNoBias) {
    // The row spells out what the op must assume when given x and weight alone. Length 5 with
    // kernel 2 and stride 1 leaves 4 outputs, and the three zeros passed to the reference stand
    // for the absent bias.
    const ConvCase c{"defaults", {1, 2, 5}, {3, 2, 2}, {1}, {1}, "valid", {}, 1, {0}, {1, 3, 4}};
    const std::vector<float> x = sampleValues(10, 1), w = sampleValues(12, 2);
    const Tensor result = OpTestContext("conv").arg("x", floats(c.x, x)).arg("weight", floats(c.weight, w)).runOne();
    EXPECT_TRUE(tensorNear(result, c.expected, referenceConv(c, x, w, {0, 0, 0}), 1e-5f));
}

TEST(OpConvolution, ConvRefusesInconsistentParameters) {
    const Tensor x = floats({1, 4, 6}, sampleValues(24));
    const Tensor w = floats({2, 4, 3}, sampleValues(24));
    // Returns a new context by value each time, so a bad argument added in one check does not
    // reach the next.
    auto conv = [&](const Tensor& weight) {
        OpTestContext op("conv");
        op.arg("x", x).arg("weight", weight);
        return op;
    };
    EXPECT_TRUE(failsWith(conv(floats({2, 3, 3}, sampleValues(18))), "does not match x"));
    // Four input channels cannot be split into 3 groups.
    EXPECT_TRUE(failsWith(conv(w).arg("groups", scalarInt(3)), "with 3 groups does not match"));
    EXPECT_TRUE(failsWith(conv(w).arg("groups", scalarInt(0)), "'groups' must be positive"));
    EXPECT_TRUE(failsWith(conv(w).arg("pad_type", text("full")), "unknown pad_type \"full\""));
    EXPECT_TRUE(failsWith(conv(w).arg("strides", intVector({1, 1})), "'strides' has 2 values, expected 1"));
    EXPECT_TRUE(failsWith(conv(w).arg("dilations", intVector({0})), "'dilations' values must be positive"));
    // Custom padding needs a before and an after value for the single spatial dimension, so one
    // value is too few.
    EXPECT_TRUE(failsWith(conv(w).arg("pad_type", text("custom")).arg("pad", intVector({1})), "'pad' has 1 values"));
    EXPECT_TRUE(failsWith(conv(w).arg("bias", floats({3}, {1, 2, 3})), "'bias' has 3 values, expected 2"));
    // Without padding, a kernel of 7 does not fit once into a length of 6.
    EXPECT_TRUE(failsWith(conv(floats({2, 4, 7}, sampleValues(56))), "smaller than the window 7"));
    EXPECT_TRUE(failsWith(OpTestContext("conv").arg("x", floats({4, 6}, sampleValues(24))).arg("weight", w),
                          "1 to 3 spatial dims"));
}

// Unlike in ConvCase, the weight leads with the input channels. The uncropped length per dimension
// is (D - 1) * stride + (K - 1) * dilation + 1, so 4 inputs with kernel 3 and stride 2 give 9.
// Custom padding {1, 2} then crops 1 in front and 2 behind, leaving 6 with start 1.
struct TransposeCase {
    const char* name;
    Shape x;
    Shape weight;  // [Cin, Cout/groups, *K]
    std::vector<int32_t> strides;
    std::vector<int32_t> dilations;
    const char* padType;
    std::vector<int32_t> pad;
    int groups;
    // Covers the whole output including batch and channels, not just the spatial part.
    std::vector<int32_t> outputShape;  // optional
    std::vector<int64_t> start;        // first kept position of the full result
    Shape expected;
};

// full[n, co, i*s + k*d] += x[n, ci, i] * w[ci, co', k]; out = full[start + o] (zero past the end) + bias
std::vector<float> referenceTranspose(const TransposeCase& c, const std::vector<float>& x, const std::vector<float>& w,
                                      const std::vector<float>& bias) {
    const auto in = three(tail(c.x), 1), k = three(tail(c.weight), 1), out = three(tail(c.expected), 1);
    std::vector<int64_t> s(c.strides.begin(), c.strides.end()), d(c.dilations.begin(), c.dilations.end());
    s = three(s, 1), d = three(d, 1);
    const auto start = three(c.start, 0);
    // The output channel count is derived from the weight's per-group count, the reverse of
    // referenceConv, where the weight holds the total.
    const int64_t cin = c.x[1], coutG = c.weight[1], cout = coutG * c.groups, cinG = cin / c.groups;
    std::vector<float> result;
    for (int64_t n = 0; n < c.x[0]; ++n)
        for (int64_t co = 0; co < cout; ++co)
            for (int64_t o0 = 0; o0 < out[0]; ++o0)
                for (int64_t o1 = 0; o1 < out[1]; ++o1)
                    for (int64_t o2 = 0; o2 < out[2]; ++o2) {
                        // Position in the uncropped result that this output element shows.
                        const int64_t f[3] = {o0 + start[0], o1 + start[1], o2 + start[2]};
                        double sum = bias[co];
                        const int64_t g = co / coutG;
                        // Inputs of the output's own group: with 4 inputs in 2 groups, output 1
                        // sums over channels 2 and 3.
                        for (int64_t ci = g * cinG; ci < (g + 1) * cinG; ++ci)
                            for (int64_t i0 = 0; i0 < in[0]; ++i0)
                                for (int64_t i1 = 0; i1 < in[1]; ++i1)
                                    for (int64_t i2 = 0; i2 < in[2]; ++i2)
                                        for (int64_t k0 = 0; k0 < k[0]; ++k0)
                                            for (int64_t k1 = 0; k1 < k[1]; ++k1)
                                                for (int64_t k2 = 0; k2 < k[2]; ++k2) {
                                                    // Turns the scatter round by trying all input and
                                                    // tap pairs and keeping those that land on f. With
                                                    // stride 2 and kernel 3, position 2 is hit by input
                                                    // 0 at tap 2 and by input 1 at tap 0. A position
                                                    // past the full result is hit by none and keeps the
                                                    // bare bias. The search is costly, so the cases must
                                                    // stay small.
                                                    if (i0 * s[0] + k0 * d[0] != f[0] || i1 * s[1] + k1 * d[1] != f[1] ||
                                                        i2 * s[2] + k2 * d[2] != f[2])
                                                        continue;
                                                    const float xv = x[(((n * cin + ci) * in[0] + i0) * in[1] + i1) * in[2] + i2];
                                                    // The remainder gives the output's place within its
                                                    // group, which is what the weight's second dimension
                                                    // counts.
                                                    const float wv =
                                                        w[(((ci * coutG + co % coutG) * k[0] + k0) * k[1] + k1) * k[2] + k2];
                                                    sum += double(xv) * wv;
                                                }
                        result.push_back(static_cast<float>(sum));
                    }
    return result;
}

TEST(OpConvolution, ConvTransposeMatchesScatterDefinition) {
    // "same" must give input length times stride: 5 inputs with kernel 4 and stride 2 make 12
    // positions, 10 are kept and the crop of 2 splits evenly, hence start 1. The output_shape row
    // asks for 10 where the full result has 9, so the last element must equal the bias.
    const std::vector<TransposeCase> cases = {
        {"1d valid stride 2", {1, 3, 4}, {3, 2, 3}, {2}, {1}, "valid", {}, 1, {}, {0}, {1, 2, 9}},
        {"1d custom crop", {2, 3, 4}, {3, 2, 3}, {2}, {1}, "custom", {1, 2}, 1, {}, {1}, {2, 2, 6}},
        {"1d same crops to input x stride", {1, 2, 5}, {2, 3, 4}, {2}, {1}, "same", {}, 1, {}, {1}, {1, 3, 10}},
        {"1d groups", {1, 4, 3}, {4, 1, 3}, {1}, {1}, "valid", {}, 2, {}, {0}, {1, 2, 5}},
        {"1d dilation", {1, 2, 3}, {2, 2, 2}, {1}, {3}, "valid", {}, 1, {}, {0}, {1, 2, 6}},
        {"1d output_shape past the full result", {1, 3, 4}, {3, 2, 3}, {2}, {1}, "valid", {}, 1, {1, 2, 10}, {0},
         {1, 2, 10}},
        {"2d strides and dilations", {1, 2, 3, 2}, {2, 3, 2, 3}, {2, 1}, {1, 2}, "valid", {}, 1, {}, {0, 0},
         {1, 3, 6, 6}},
    };
    for (const TransposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = sampleValues(elementCount(c.x), 21);
        const std::vector<float> w = sampleValues(elementCount(c.weight), 22);
        // bias has one value per output channel over all groups, while the weight's second
        // dimension counts a single group.
        const int64_t cout = c.weight[1] * c.groups;
        const std::vector<float> bias = sampleValues(cout, 23);
        OpTestContext op("conv_transpose");
        op.arg("x", floats(c.x, x))
            .arg("weight", floats(c.weight, w))
            .arg("bias", floats({cout}, bias))
            .arg("strides", intVector(c.strides))
            .arg("dilations", intVector(c.dilations))
            .arg("pad_type", text(c.padType))
            .arg("groups", scalarInt(c.groups));
        if (!c.pad.empty()) op.arg("pad", intVector(c.pad));
        if (!c.outputShape.empty()) op.arg("output_shape", intVector(c.outputShape));
        EXPECT_TRUE(tensorNear(op.runOne(), c.expected, referenceTranspose(c, x, w, bias), 1e-5f));
    }
}

TEST(OpConvolution, ConvTransposeRefusesInconsistentParameters) {
    const Tensor x = floats({1, 3, 4}, sampleValues(12));
    const Tensor w = floats({3, 2, 3}, sampleValues(18));
    auto op = [&] {
        OpTestContext o("conv_transpose");
        o.arg("x", x).arg("weight", w);
        return o;
    };
    EXPECT_TRUE(failsWith(OpTestContext("conv_transpose").arg("x", x).arg("weight", floats({2, 2, 3}, sampleValues(12))),
                          "does not match x"));
    // The full length is 9, so cropping 5 from both ends would leave -1 elements.
    EXPECT_TRUE(failsWith(op().arg("pad_type", text("custom")).arg("pad", intVector({5, 5})), "leaves no output"));
    // Length 9 is what the op would produce anyway, so the 5 channels are the one thing that
    // disagrees.
    EXPECT_TRUE(failsWith(op().arg("output_shape", intVector({1, 5, 9})), "disagrees with batch 1 and output channels 2"));
    EXPECT_TRUE(failsWith(op().arg("pad_type", text("same_upper")), "unknown pad_type"));
}

// Carries the padding on both sides, unlike ConvCase, because the average needs to know where the
// padded region ends. pad is again in before and after pairs, and x is [N, C, *D].
struct PoolCase {
    const char* name;
    const char* op;
    Shape x;
    std::vector<int32_t> kernel;
    std::vector<int32_t> strides;
    const char* padType;
    std::vector<int32_t> pad;
    bool ceilMode;
    bool excludePadding;
    std::vector<int64_t> padBefore;
    std::vector<int64_t> padAfter;
    Shape expected;
};

// Windows start at o*s - pb; taps outside the input are skipped (max: -inf, l2/sum: 0);
// the average divides by the taps inside [-pb, D + pa) unless padding is excluded.
std::vector<float> referencePool(const PoolCase& c, const std::vector<float>& x) {
    const auto in = three(tail(c.x), 1), out = three(tail(c.expected), 1);
    std::vector<int64_t> k(c.kernel.begin(), c.kernel.end()), s(c.strides.begin(), c.strides.end());
    k = three(k, 1), s = three(s, 1);
    const auto pb = three(c.padBefore, 0), pa = three(c.padAfter, 0);
    const std::string op = c.op;
    std::vector<float> result;
    // Pooling never mixes channels, so batch and channel are folded into one plane index.
    for (int64_t plane = 0; plane < c.x[0] * c.x[1]; ++plane)
        for (int64_t o0 = 0; o0 < out[0]; ++o0)
            for (int64_t o1 = 0; o1 < out[1]; ++o1)
                for (int64_t o2 = 0; o2 < out[2]; ++o2) {
                    double sum = 0, maximum = -INFINITY;
                    int64_t inside = 0, padded = 0;
                    const int64_t o[3] = {o0, o1, o2};
                    for (int64_t k0 = 0; k0 < k[0]; ++k0)
                        for (int64_t k1 = 0; k1 < k[1]; ++k1)
                            for (int64_t k2 = 0; k2 < k[2]; ++k2) {
                                const int64_t kk[3] = {k0, k1, k2};
                                int64_t i[3];
                                bool isInside = true, isPadded = true;
                                for (int d = 0; d < 3; ++d) {
                                    i[d] = o[d] * s[d] - pb[d] + kk[d];
                                    isInside = isInside && i[d] >= 0 && i[d] < in[d];
                                    // Taps beyond the trailing padding, which ceil_mode can
                                    // produce, count neither as inside nor as padded.
                                    isPadded = isPadded && i[d] >= -pb[d] && i[d] < in[d] + pa[d];
                                }
                                // Must come before the skip below, since a tap in the padding
                                // still counts towards the average's divisor.
                                padded += isPadded;
                                if (!isInside) continue;
                                const float v = x[((plane * in[0] + i[0]) * in[1] + i[1]) * in[2] + i[2]];
                                ++inside;
                                sum += op == "l2_pool" ? double(v) * v : v;
                                maximum = std::max<double>(maximum, v);
                            }
                    // The window needs at least one tap inside the input. Otherwise the maximum
                    // would stay at minus infinity and an average without padding would divide by
                    // 0.
                    if (op == "max_pool") result.push_back(static_cast<float>(maximum));
                    else if (op == "l2_pool") result.push_back(static_cast<float>(std::sqrt(sum)));
                    else result.push_back(static_cast<float>(sum / (c.excludePadding ? inside : padded)));
                }
    return result;
}

TEST(OpConvolution, PoolingMatchesDirectWindows) {
    // In the ceil_mode average, windows over 6 values start at 0, 2 and 4. The last one covers 4,
    // 5 and a tap past the end, so it divides by 2. In the ceil_mode maximum, rounding up allows 4
    // windows, but the fourth would start at 3 * 2 - 1 = 5, already past the 5 inputs, so 3
    // remain.
    const std::vector<PoolCase> cases = {
        {"max 1d", "max_pool", {2, 3, 9}, {3}, {2}, "valid", {}, false, false, {0}, {0}, {2, 3, 4}},
        {"max same pads with -inf", "max_pool", {1, 2, 5}, {4}, {1}, "same", {}, false, false, {1}, {2}, {1, 2, 5}},
        {"avg 2d counts padding", "avg_pool", {1, 2, 4, 5}, {3, 2}, {1, 2}, "custom", {1, 1, 0, 1}, false, false,
         {1, 0}, {1, 1}, {1, 2, 4, 3}},
        {"avg 2d excludes padding", "avg_pool", {1, 2, 4, 5}, {3, 2}, {1, 2}, "custom", {1, 1, 0, 1}, false, true,
         {1, 0}, {1, 1}, {1, 2, 4, 3}},
        {"avg ceil_mode keeps a partial window", "avg_pool", {1, 1, 6}, {3}, {2}, "valid", {}, true, false, {0}, {0},
         {1, 1, 3}},
        {"max ceil_mode drops a window starting in the padding", "max_pool", {1, 1, 5}, {2}, {2}, "custom", {1, 1},
         true, false, {1}, {1}, {1, 1, 3}},
        {"l2 2d", "l2_pool", {1, 3, 4, 4}, {2, 2}, {2, 2}, "valid", {}, false, false, {0, 0}, {0, 0}, {1, 3, 2, 2}},
    };
    for (const PoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x = sampleValues(elementCount(c.x), 31);
        for (float& v : x) v -= 2.0f;  // all negative: a max that let padding count as 0 would show
        OpTestContext op(c.op);
        // All three ops receive the same argument list, so max_pool and l2_pool must also accept
        // exclude_padding_from_average.
        op.arg("x", floats(c.x, x))
            .arg("kernel_sizes", intVector(c.kernel))
            .arg("strides", intVector(c.strides))
            .arg("pad_type", text(c.padType))
            .arg("ceil_mode", flag(c.ceilMode))
            .arg("exclude_padding_from_average", flag(c.excludePadding));
        if (!c.pad.empty()) op.arg("pad", intVector(c.pad));
        EXPECT_TRUE(tensorNear(op.runOne(), c.expected, referencePool(c, x), 1e-5f));
    }
    // kernel_sizes has no default, unlike the strides and padding type, which this call also
    // leaves out.
    EXPECT_TRUE(failsWith(OpTestContext("max_pool").arg("x", floats({1, 1, 4}, sampleValues(4))), "missing argument 'kernel_sizes'"));
    EXPECT_TRUE(failsWith(OpTestContext("avg_pool").arg("x", floats({1, 1, 2}, sampleValues(2))).arg("kernel_sizes", intVector({3})),
                          "smaller than the window"));
}

}  // namespace
}  // namespace coreml::mil::testing
