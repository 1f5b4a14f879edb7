// Load-time preparation (batch norm folded into conv, activations run inside
// linear and conv, constant matmul weights transposed, transposes run inside
// matmul, constant linear and conv weights packed for the matrix kernels)
// gives the results of the program as written, and leaves alone every pattern
// where a rewrite would drop a value someone else reads or a value that is
// not constant.
#include "platform/coreml/mil/LiteralDecoder.h"
#include "platform/coreml/mil/MilParser.h"
#include "platform/coreml/mil/ProgramLoader.h"
#include "platform/coreml/mil/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace coreml::mil {
namespace {

// Builds small MIL programs as text, loads each one twice, with and without preparation, and
// compares both the step lists and the outputs. A fixture function returns the program text with
// the shapes of its inputs; load parses and loads it, runWithRandomInputs feeds it, and
// expectClose compares the two sets of outputs. expectPreparedAsExpected ties these together for
// one row of a case table, and the two tests differ in their tables. Random values come from
// seeded generators, so both loads of a fixture see the same constants and the same inputs.
std::vector<float> randomValues(int64_t count, uint32_t seed, float low = -1.0f, float high = 1.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(static_cast<size_t>(count));
    for (float& v : values) v = value(random);
    return values;
}

// Joins the numbers with a comma and a space: {1, 4, 10} becomes "1, 4, 10", and an empty shape
// becomes an empty string. ints also passes permutations through here, so the numbers need not be
// sizes.
std::string dims(const Shape& shape) {
    std::string text;
    for (int64_t d : shape) text += (text.empty() ? "" : ", ") + std::to_string(d);
    return text;
}

// An inline fp32 constant of random values in [low, high].
std::string constant(const std::string& name, const Shape& shape, uint32_t seed, float low = -1.0f, float high = 1.0f) {
    std::string values;
    // std::to_string writes six decimals, so the program holds rounded values. Both loads parse
    // the same text, so this rounding cannot appear as a difference between them.
    for (float v : randomValues(elementCount(shape), seed, low, high))
        values += (values.empty() ? "" : ", ") + std::to_string(v);
    // One type text serves the declared result and the literal, and the value count comes from the
    // same shape, so the three cannot disagree.
    const std::string type = "tensor<fp32, [" + dims(shape) + "]>";
    return "            " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " + type + "([" + values +
           "])];\n";
}

struct Fixture {
    std::string program;
    // One shape per parameter of main, in the order the program text declares them, because the
    // inputs are passed by position.
    std::vector<Shape> inputShapes;
    float inputLow = -2.0f;   // inputs are uniform in [inputLow, 2]
};

// Parses the text afresh on each call, so the prepared and the unprepared function do not share a
// parsed program. The program and the decoder are locals destroyed on return, so the loaded
// function must not depend on them when it is run later. The fixtures declare a single function,
// which is the one at index 0.
std::shared_ptr<const LoadedFunction> load(const Fixture& fixture, bool prepare) {
    const Program program = parseProgram(fixture.program, "model.mil");
    // The fixtures write their constants inline, so none of them needs a weight file in this
    // directory.
    LiteralDecoder decoder(std::filesystem::temp_directory_path(), "model.mil");
    return ProgramLoader(OpRegistry::shared(), decoder, "model.mil", prepare).load(program.functions.at(0));
}

std::vector<Tensor> runWithRandomInputs(const LoadedFunction& function, const Fixture& fixture, int threads) {
    // The budget must be a named local: an unnamed temporary would end at this statement, before
    // the run below.
    const ScopedThreadBudget budget(threads);
    std::vector<Tensor> inputs;
    // Input k is drawn with seed 100 + k, so inputs of equal shape still differ from each other,
    // while a second call with the same fixture gets identical values.
    uint32_t seed = 100;
    for (const Shape& shape : fixture.inputShapes) {
        inputs.push_back(Tensor::fromFloats(shape, randomValues(elementCount(shape), seed++, fixture.inputLow, 2.0f)));
    }
    return function.run(inputs, nullptr);
}

// Within the op tests' tolerance: 1e-4 relative, against the largest value for
// results near zero.
void expectClose(const std::vector<Tensor>& prepared, const std::vector<Tensor>& written, const std::string& label) {
    // A failed ASSERT returns from this function alone, so the caller goes on with its remaining
    // cases. The count is checked before the outputs are indexed, and the shape before the
    // elements are read.
    ASSERT_EQ(prepared.size(), written.size()) << label;
    for (size_t k = 0; k < written.size(); ++k) {
        ASSERT_EQ(prepared[k].shape(), written[k].shape()) << label;
        const float* p = prepared[k].f32();
        const float* w = written[k].f32();
        // The largest magnitude is taken per output, so an output with big values does not loosen
        // the check on another one.
        float largest = 0.0f;
        for (int64_t i = 0; i < written[k].count(); ++i) largest = std::max(largest, std::fabs(w[i]));
        // The allowance follows the element's own size but has a floor at one hundredth of the
        // largest. With a largest value of 4.0, an element of 2.0 may differ by 2e-4, while
        // elements smaller than 0.04 share the allowance 1e-4 * 0.04 = 4e-6. An output that is
        // zero throughout has to match exactly.
        for (int64_t i = 0; i < written[k].count(); ++i)
            ASSERT_NEAR(p[i], w[i], 1e-4f * std::max(std::fabs(w[i]), 1e-2f * largest)) << label << ", output " << k << "[" << i << "]";
    }
}

// Ends inside the open parameter list, so a fixture appends its inputs, then ") {". This is a
// plain char pointer, so the next operand of + has to be a std::string; that is why several
// fixtures wrap their first literal.
const char* kHead = "program(1.3)\n{\n    func main<ios18>(";

// Uses seeds seed to seed + 3, so a caller must leave that range free if its other constants are
// to differ. The variance stays at or above 0.2 and gamma at or above 0.5, which keeps the channel
// scale gamma / sqrt(variance + epsilon) between about 0.35 and 3.35: far from zero, and small
// enough not to swamp the tolerance.
std::string batchNormConstants(const std::string& p, int64_t channels, uint32_t seed) {
    return constant(p + "mean", {channels}, seed, -0.5f, 0.5f) + constant(p + "var", {channels}, seed + 1, 0.2f, 2.0f) +
           constant(p + "gamma", {channels}, seed + 2, 0.5f, 1.5f) + constant(p + "beta", {channels}, seed + 3);
}

// The prefix p must be the one given to batchNormConstants, since the operand names are built from
// it. The type is that of the result, which for batch norm is also the type of the input.
std::string batchNorm(const std::string& out, const std::string& x, const std::string& type, const std::string& p) {
    return "            " + type + " " + out + " = batch_norm(beta = " + p + "beta, epsilon = fp32(1e-5), gamma = " + p +
           "gamma, mean = " + p + "mean, variance = " + p + "var, x = " + x + ")[name = string(\"" + out + "\")];\n";
}

// conv [1, 4, 10] -> [1, 6, 10], kernel 3, padding 1 each side.
std::string conv(const std::string& out, const std::string& x, const std::string& weight, const char* bias = "cb") {
    // A null bias leaves the operand out of the text altogether. The length is kept because 10 + 2
    // padded positions - 3 + 1 = 10.
    return "            tensor<fp32, [1, 6, 10]> " + out + " = conv(" + (bias ? std::string("bias = ") + bias + ", " : "") +
           "dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = tensor<int32, [2]>([1, 1]), pad_type = "
           "string(\"custom\"), strides = tensor<int32, [1]>([1]), weight = " + weight + ", x = " + x +
           ")[name = string(\"" + out + "\")];\n";
}

const std::string kConvOut = "tensor<fp32, [1, 6, 10]>";
const std::string kConvIn = "tensor<fp32, [1, 4, 10]> x";

// Batch norm multiplies each channel by gamma / sqrt(variance + epsilon) and adds a constant,
// which a conv can do through its weight and bias. The conv is expected to be the one step left,
// so a wrong scale or offset shows in the results.
Fixture convThenBatchNorm() {
    return {kHead + kConvIn + ") {\n" + constant("w", {6, 4, 3}, 1) + constant("cb", {6}, 2) + batchNormConstants("n", 6, 3) +
                conv("c", "x", "w") + batchNorm("y", "c", kConvOut, "n") + "        } -> (y);\n}\n",
            {{1, 4, 10}}};
}

// The offset beta - mean * gamma / sqrt(variance + epsilon) needs a bias to live in, and this conv
// is written without one. The chain is also three steps long: silu becomes the conv's neighbour
// only once the batch norm is gone.
Fixture convWithoutBiasThenBatchNormThenSilu() {
    return {kHead + kConvIn + ") {\n" + constant("w", {6, 4, 3}, 11) + batchNormConstants("n", 6, 12) +
                conv("c", "x", "w", nullptr) + batchNorm("b", "c", kConvOut, "n") + "            " + kConvOut +
                " y = silu(x = b)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{1, 4, 10}}};
}

// Each of the 5 channels is its own group, so the weight is [5, 1, 9], and padding 4 on both sides
// keeps the length: 16 + 8 - 9 + 1 = 16. The batch norm and the relu are expected to go into the
// conv while its weight stays unpacked.
Fixture depthwiseConvBatchNormRelu() {
    return {kHead + std::string("tensor<fp32, [2, 5, 16]> x) {\n") + constant("w", {5, 1, 9}, 21) + constant("cb", {5}, 22) +
                batchNormConstants("n", 5, 23) +
                "            tensor<fp32, [2, 5, 16]> c = conv(bias = cb, dilations = tensor<int32, [1]>([1]), groups = "
                "int32(5), pad = tensor<int32, [2]>([4, 4]), pad_type = string(\"custom\"), strides = tensor<int32, "
                "[1]>([1]), weight = w, x = x)[name = string(\"c\")];\n" +
                batchNorm("b", "c", "tensor<fp32, [2, 5, 16]>", "n") +
                "            tensor<fp32, [2, 5, 16]> y = relu(x = b)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{2, 5, 16}}};
}

// Large enough that the product is cut into pieces on several threads; the
// weight is an input, which fusing an activation allows.
Fixture linearThen(const std::string& activation) {
    // The weight is [outputs, inputs], so 256 features become 512. As it arrives at run time it
    // cannot be packed at load, and the expected step is the linear with its activation and no
    // packed mark.
    return {kHead + std::string("tensor<fp32, [64, 256]> x, tensor<fp32, [512, 256]> w) {\n") + constant("lb", {512}, 32) +
                "            tensor<fp32, [64, 512]> l = linear(bias = lb, weight = w, x = x)[name = string(\"l\")];\n"
                "            tensor<fp32, [64, 512]> y = " + activation + "(x = l)[name = string(\"y\")];\n"
                "        } -> (y);\n}\n",
            {{64, 256}, {512, 256}}};
}

// With kernel 1 the "valid" padding needs no pad operand and keeps the length at 10. There is no
// batch norm here, so the activation follows the conv directly as written.
Fixture pointwiseConvThenSigmoid() {
    return {kHead + kConvIn + ") {\n" + constant("w", {6, 4, 1}, 41) + constant("cb", {6}, 42) +
                "            " + kConvOut + " c = conv(bias = cb, dilations = tensor<int32, [1]>([1]), groups = int32(1), "
                "pad_type = string(\"valid\"), strides = tensor<int32, [1]>([1]), weight = w, x = x)[name = string(\"c\")];\n"
                "            " + kConvOut + " y = sigmoid(x = c)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{1, 4, 10}}};
}

// The caller must pair the flag with the shape: "false" with [24, 40] and "true" with [40, 24]
// both multiply 24 by 24 and give 40 columns. The step is named matmul before and after
// preparation, so here the step list cannot show whether the weight was transposed; the comparison
// of results is what covers it.
Fixture matmulWithConstant(const std::string& transposeY, const Shape& yShape) {
    return {kHead + std::string("tensor<fp32, [2, 3, 24]> x) {\n") + constant("m", yShape, 51) +
                "            tensor<fp32, [2, 3, 40]> y = matmul(transpose_x = bool(false), transpose_y = bool(" +
                transposeY + "), x = x, y = m)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{2, 3, 24}}};
}

// The conv's output is also added to the normalised one.
Fixture convReadTwice() {
    // Folding the batch norm would replace c by normalised values, and the add would then compute
    // b + b instead of b + c.
    return {kHead + kConvIn + ") {\n" + constant("w", {6, 4, 3}, 61) + constant("cb", {6}, 62) + batchNormConstants("n", 6, 63) +
                conv("c", "x", "w") + batchNorm("b", "c", kConvOut, "n") + "            " + kConvOut +
                " y = add(x = b, y = c)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{1, 4, 10}}};
}

// Here the second reader of c is the function's own output list rather than a step, so counting
// the steps that read a value would not be enough to find it.
Fixture convAlsoReturned() {
    return {kHead + kConvIn + ") {\n" + constant("w", {6, 4, 3}, 71) + constant("cb", {6}, 72) + batchNormConstants("n", 6, 73) +
                conv("c", "x", "w") + batchNorm("y", "c", kConvOut, "n") + "        } -> (y, c);\n}\n",
            {{1, 4, 10}}};
}

// The batch norm's own operands are constant, but scaling the weight at load needs the weight's
// values, which are known only when the function is run. Both steps therefore stay as written, and
// the conv is not packed either.
Fixture convWithWeightInput() {
    return {kHead + kConvIn + ", tensor<fp32, [6, 4, 3]> w) {\n" + constant("cb", {6}, 82) + batchNormConstants("n", 6, 83) +
                conv("c", "x", "w") + batchNorm("y", "c", kConvOut, "n") + "        } -> (y);\n}\n",
            {{1, 4, 10}, {6, 4, 3}}};
}

// The reverse of a run-time weight: the conv is constant and still gets packed, but the channel
// scale depends on v. Gamma and beta are left out, which also exercises the op without them. The
// lower bound at the end applies to x as well as to v, since a fixture has a single range for its
// inputs; with the default of -2 a square root of a negative variance would give NaN.
Fixture batchNormWithVarianceInput() {
    return {kHead + kConvIn + ", tensor<fp32, [6]> v) {\n" + constant("w", {6, 4, 3}, 91) + constant("cb", {6}, 92) +
                constant("nmean", {6}, 93) + conv("c", "x", "w") +
                "            " + kConvOut + " y = batch_norm(epsilon = fp32(1e-5), mean = nmean, variance = v, x = c)"
                "[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{1, 4, 10}, {6}},
            0.1f};   // a valid variance
}

// The add needs l with its negative values. Were relu run inside the linear, l would hold the
// clipped values and the sum would be 2 * relu(l) instead of relu(l) + l.
Fixture linearReadByTwo() {
    return {kHead + std::string("tensor<fp32, [5, 8]> x) {\n") + constant("w", {8, 8}, 101) + constant("lb", {8}, 102) +
                "            tensor<fp32, [5, 8]> l = linear(bias = lb, weight = w, x = x)[name = string(\"l\")];\n"
                "            tensor<fp32, [5, 8]> r = relu(x = l)[name = string(\"r\")];\n"
                "            tensor<fp32, [5, 8]> y = add(x = r, y = l)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{5, 8}}};
}

// fp16 values would lose their rounding between the two ops.
Fixture halfPrecisionLinearThenRelu() {
    return {kHead + std::string("tensor<fp16, [5, 8]> x) {\n") +
                "            tensor<fp16, [8, 8]> w = const()[name = string(\"w\"), val = tensor<fp16, [8, 8]>([" +
                [] {
                    std::string v;
                    // The weights cycle through the seven values from -0.75 to 0.75 in steps of
                    // 0.25. These are exact in fp16, so the weights themselves bring in no
                    // rounding.
                    for (int i = 0; i < 64; ++i) v += (i ? ", " : "") + std::to_string((i % 7 - 3) * 0.25);
                    return v;
                }() +
                "])];\n"
                "            tensor<fp16, [5, 8]> l = linear(weight = w, x = x)[name = string(\"l\")];\n"
                "            tensor<fp16, [5, 8]> y = relu(x = l)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{5, 8}}};
}

// Two products, the first one's output the second one's input, with sizes
// that leave partial tiles at every edge on any kernel.
Fixture constantLinear() {
    // The first linear has a bias and the second has none, so packing is checked both ways.
    // Neither is followed by an activation, which leaves the packed product alone to account for a
    // difference.
    return {kHead + std::string("tensor<fp32, [3, 37, 70]> x) {\n") + constant("w1", {45, 70}, 111) + constant("b1", {45}, 112) +
                constant("w2", {33, 45}, 113) +
                "            tensor<fp32, [3, 37, 45]> h = linear(bias = b1, weight = w1, x = x)[name = string(\"h\")];\n"
                "            tensor<fp32, [3, 37, 33]> y = linear(weight = w2, x = h)[name = string(\"y\")];\n"
                "        } -> (y);\n}\n",
            {{3, 37, 70}}};
}

// The output sizes follow from (11 + 2 - 3) / 2 + 1 = 6 and (9 + 2 - 3) / 2 + 1 = 5. The unequal
// height and width would show up an exchange of the two axes.
Fixture stridedConv2dThenRelu() {
    return {kHead + std::string("tensor<fp32, [2, 3, 11, 9]> x) {\n") + constant("w", {17, 3, 3, 3}, 121) + constant("cb", {17}, 122) +
                "            tensor<fp32, [2, 17, 6, 5]> c = conv(bias = cb, dilations = tensor<int32, [2]>([1, 1]), groups = "
                "int32(1), pad = tensor<int32, [4]>([1, 1, 1, 1]), pad_type = string(\"custom\"), strides = tensor<int32, "
                "[2]>([2, 2]), weight = w, x = x)[name = string(\"c\")];\n"
                "            tensor<fp32, [2, 17, 6, 5]> y = relu(x = c)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{2, 3, 11, 9}}};
}

// Packing the weight for one reader would leave the other without it.
Fixture linearsSharingAWeight() {
    // Both linears are expected unpacked. The second may still take in the add, because b has no
    // other reader and a is computed before it; the first may not, as a is read by the second
    // linear and by the add.
    return {kHead + std::string("tensor<fp32, [5, 8]> x) {\n") + constant("w", {8, 8}, 131) +
                "            tensor<fp32, [5, 8]> a = linear(weight = w, x = x)[name = string(\"a\")];\n"
                "            tensor<fp32, [5, 8]> b = linear(weight = w, x = a)[name = string(\"b\")];\n"
                "            tensor<fp32, [5, 8]> y = add(x = a, y = b)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{5, 8}}};
}

// Two groups: each group's product reads its own slice of the weight.
Fixture groupedConv() {
    // With 4 input channels in 2 groups the weight's second dimension is 4 / 2 = 2. Each group
    // gives 3 of the 6 outputs, and the conv is expected to stay as written.
    return {kHead + std::string("tensor<fp32, [1, 4, 10]> x) {\n") + constant("w", {6, 2, 3}, 141) +
                "            tensor<fp32, [1, 6, 10]> y = conv(dilations = tensor<int32, [1]>([1]), groups = int32(2), "
                "pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([1]), "
                "weight = w, x = x)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{1, 4, 10}}};
}

// linear [4, 6, 24] -> [4, 6, 24], times a constant, plus x or relu(x).
Fixture scaledLinearAddedTo(const std::string& residual, const std::string& scale) {
    // The residual must be "x" or "r", since these are the names the program defines, and the
    // scale is MIL text such as "fp32(0.5)". With 0.5 the result is x + 0.5 * l. A scale of zero
    // is the exception among the constants tried: there the mul and the add are expected to remain
    // steps of their own.
    const std::string type = "tensor<fp32, [4, 6, 24]>";
    return {kHead + type + " x) {\n" + constant("w", {24, 24}, 151) + constant("lb", {24}, 152) +
                (residual == "r" ? "            " + type + " r = relu(x = x)[name = string(\"r\")];\n" : std::string()) +
                "            " + type + " l = linear(bias = lb, weight = w, x = x)[name = string(\"l\")];\n"
                "            " + type + " h = mul(x = l, y = " + scale + ")[name = string(\"h\")];\n"
                "            " + type + " y = add(x = " + residual + ", y = h)[name = string(\"y\")];\n"
                "        } -> (y);\n}\n",
            {{4, 6, 24}}};
}

// The linear would have to read r before it exists.
Fixture residualComputedAfter() {
    return {kHead + std::string("tensor<fp32, [5, 8]> x) {\n") + constant("w", {8, 8}, 161) +
                "            tensor<fp32, [5, 8]> l = linear(weight = w, x = x)[name = string(\"l\")];\n"
                "            tensor<fp32, [5, 8]> r = relu(x = x)[name = string(\"r\")];\n"
                "            tensor<fp32, [5, 8]> y = add(x = l, y = r)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{5, 8}}};
}

// The residual has one row and the linear's output five, so the add repeats r over the rows.
// Adding it element by element inside the linear would need equal shapes.
Fixture broadcastAdd() {
    return {kHead + std::string("tensor<fp32, [5, 8]> x, tensor<fp32, [1, 8]> r) {\n") + constant("w", {8, 8}, 171) +
                "            tensor<fp32, [5, 8]> l = linear(weight = w, x = x)[name = string(\"l\")];\n"
                "            tensor<fp32, [5, 8]> y = add(x = l, y = r)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{5, 8}, {1, 8}}};
}

// The factor s has one element, like a constant scale, but its value is given at run time, so it
// cannot be worked into the step at load.
Fixture scaledByInput() {
    return {kHead + std::string("tensor<fp32, [5, 8]> x, tensor<fp32, [1]> s) {\n") + constant("w", {8, 8}, 181) +
                "            tensor<fp32, [5, 8]> l = linear(weight = w, x = x)[name = string(\"l\")];\n"
                "            tensor<fp32, [5, 8]> y = mul(x = l, y = s)[name = string(\"y\")];\n        } -> (y);\n}\n",
            {{5, 8}, {1}}};
}

// A layer's queries, keys and values: linears reading one input, one without
// a bias and one scaled after it, another step between them.
Fixture linearsReadingOneInput(int64_t width) {
    // The outputs are width, 2 * width and width wide. With 32 the three linears are expected to
    // become one step with 128 outputs; with 20 they stay apart, though v0 still takes in its
    // scale in both cases. Step s reads q and sits between q and k, so merging moves k and v0
    // ahead of it, which is allowed because they read nothing but x.
    const std::string x = "tensor<fp32, [2, 7, 24]>";
    auto type = [](int64_t w) { return "tensor<fp32, [2, 7, " + std::to_string(w) + "]>"; };
    return {kHead + x + " x) {\n" + constant("wq", {width, 24}, 191) + constant("bq", {width}, 192) +
                constant("wk", {2 * width, 24}, 193) + constant("wv", {width, 24}, 194) + constant("bv", {width}, 195) +
                "            " + type(width) + " q = linear(bias = bq, weight = wq, x = x)[name = string(\"q\")];\n"
                "            " + type(width) + " s = add(x = q, y = q)[name = string(\"s\")];\n"
                "            " + type(2 * width) + " k = linear(weight = wk, x = x)[name = string(\"k\")];\n"
                "            " + type(width) + " v0 = linear(bias = bv, weight = wv, x = x)[name = string(\"v0\")];\n"
                "            " + type(width) + " v = mul(x = v0, y = fp32(0.5))[name = string(\"v\")];\n"
                "        } -> (s, k, v);\n}\n",
            {{2, 7, 24}}};
}

// Two inputs, each read by two linears, their steps interleaved.
Fixture linearsReadingTwoInputs() {
    // The linears l0 and l2 read x, l1 and l3 read r, so a merge has to group by input and not by
    // neighbouring steps. Returning the outputs in their written order would expose a mix-up
    // between the groups.
    const std::string x = "tensor<fp32, [2, 7, 24]>", out = "tensor<fp32, [2, 7, 32]>";
    std::string program = kHead + x + " x) {\n";
    program += "            " + x + " r = relu(x = x)[name = string(\"r\")];\n";
    const char* inputs[] = {"x", "r", "x", "r"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "l" + std::to_string(i);
        // Each weight has its own seed, 211 to 214, so exchanging two linears changes the results.
        program += constant("w" + name, {32, 24}, 211 + static_cast<uint32_t>(i));
        program += "            " + out + " " + name + " = linear(weight = w" + name + ", x = " + inputs[i] +
                   ")[name = string(\"" + name + "\")];\n";
    }
    return {program + "        } -> (l0, l1, l2, l3);\n}\n", {{2, 7, 24}}};
}

// Writes the numbers as an int32 vector literal: {2, 6, 32} becomes tensor<int32, [3]>([2, 6,
// 32]).
std::string ints(const Shape& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + dims(values) + "])";
}

// Gives the text of a tensor type. The "fp32(0.5)" inside program strings is something else, a MIL
// scalar literal.
std::string fp32(const Shape& shape) { return "tensor<fp32, [" + dims(shape) + "]>"; }

// Heads of 8 moved in front of the frames for two products and back:
// q, k and v [2, 6, 32] as [2, 4, 6, 8]. `kPerm` moves k's heads (written
// with a negative axis in one case); `extraRead` adds a step reading the
// transposed q besides the product. `scores` puts steps between the two
// products: "scaled" a mul by a constant and a softmax over the last axis,
// "softmax" that softmax alone (its axis written as 3), "middle" a softmax
// over the queries' axis instead of the last, "returned" the scaled softmax
// with the scaled scores returned too.
Fixture attention(const std::string& kPerm = "0, 2, 1, 3", bool extraRead = false, const std::string& scores = "") {
    // The 32 features split into 4 heads of 8, and the permutation 0, 2, 1, 3 turns [2, 6, 4, 8]
    // into [2, 4, 6, 8]. Applying it again undoes it, so the same permutation serves before the
    // products and after them.
    const std::string in = fp32({2, 6, 32}), heads = fp32({2, 4, 6, 8}), frames = fp32({2, 6, 4, 8});
    std::string program = kHead + in + " q, " + in + " k, " + in + " v) {\n";
    for (const char* name : {"q", "k", "v"}) {
        // Only k follows the parameter. In "0, -2, 1, 3" the -2 counts from the end of four axes,
        // 4 - 2 = 2, so it means the same move and the same rewrite is expected.
        const std::string n = name, perm = n == "k" ? kPerm : "0, 2, 1, 3";
        program += "            " + frames + " " + n + "4 = reshape(shape = " + ints({2, 6, 4, 8}) + ", x = " + n +
                   ")[name = string(\"" + n + "4\")];\n";
        program += "            " + heads + " " + n + "h = transpose(perm = tensor<int32, [4]>([" + perm + "]), x = " + n +
                   "4)[name = string(\"" + n + "h\")];\n";
    }
    // Queries by keys transposed gives 6 x 6 scores for each of the 4 heads.
    program += "            " + fp32({2, 4, 6, 6}) + " s = matmul(transpose_x = bool(false), transpose_y = bool(true), "
               "x = qh, y = kh)[name = string(\"s\")];\n";
    // Names the left operand of the second product: the raw scores, or the softmax output once one
    // is added below.
    std::string probabilities = "s";
    if (!scores.empty()) {
        // Every non-empty mode but "softmax" has the scaling step, "middle" and "returned"
        // included, so those two differ from the "scaled" case in one respect each.
        const bool scaled = scores != "softmax";
        if (scaled)
            program += "            " + fp32({2, 4, 6, 6}) + " ss = mul(x = s, y = fp32(0.35))[name = string(\"ss\")];\n";
        // On four axes, 3 and -1 both name the last one, so these spellings should be treated
        // alike. Axis 2 normalises over the queries, which is a different computation, and the
        // steps between the products are then expected to stay separate.
        const std::string axis = scores == "middle" ? "2" : scores == "softmax" ? "3" : "-1";
        program += "            " + fp32({2, 4, 6, 6}) + " p = softmax(axis = int32(" + axis + "), x = " +
                   (scaled ? "ss" : "s") + ")[name = string(\"p\")];\n";
        probabilities = "p";
    }
    program += "            " + heads + " c = matmul(transpose_x = bool(false), transpose_y = bool(false), x = " +
               probabilities + ", y = vh)[name = string(\"c\")];\n";
    program += "            " + frames + " ct = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = c)[name = string(\"ct\")];\n";
    program += "            " + in + " y = reshape(shape = " + ints({2, 6, 32}) + ", x = ct)[name = string(\"y\")];\n";
    // The relu needs qh in its transposed layout, so q's transpose has to stay a step while those
    // of k, v and the final product can still go.
    if (extraRead) program += "            " + heads + " e = relu(x = qh)[name = string(\"e\")];\n";
    // Returning ss makes the scaled scores visible outside, so they must exist as a tensor of
    // their own and cannot vanish into a combined step. If extraRead is set, it decides the
    // outputs and "returned" has no effect here.
    const std::string outputs = extraRead ? "y, e" : scores == "returned" ? "y, ss" : "y";
    return {program + "        } -> (" + outputs + ");\n}\n", {{2, 6, 32}, {2, 6, 32}, {2, 6, 32}}};
}

// x [6, 3, 8] with its axes permuted by `perm`, times a constant of 5
// columns broadcast over the batch, the product's first two axes swapped
// after; `returned` also returns the product before that swap.
Fixture swappedBatchTimesConstant(const std::string& perm, bool returned = false) {
    // Two permutations are supported: "1, 0, 2" gives [3, 6, 8], and anything else is given the
    // shapes of "0, 2, 1", [6, 8, 3]. The first moves batch axes and leaves the columns last, so a
    // product can read x in place; the second changes which axis is multiplied, and its transpose
    // is expected to stay.
    const Shape swapped = perm == "1, 0, 2" ? Shape{3, 6, 8} : Shape{6, 8, 3};
    // The constant has as many rows as t has columns, 8 or 3, and 5 columns, so the product keeps
    // the first two sizes of t.
    const Shape product{swapped[0], swapped[1], 5};
    std::string program = kHead + fp32({6, 3, 8}) + " x) {\n" + constant("m", {swapped[2], 5}, 221);
    program += "            " + fp32(swapped) + " t = transpose(perm = tensor<int32, [3]>([" + perm +
               "]), x = x)[name = string(\"t\")];\n";
    program += "            " + fp32(product) + " p = matmul(transpose_x = bool(false), transpose_y = bool(false), x = t, "
               "y = m)[name = string(\"p\")];\n";
    // Swaps the first two axes again: [3, 6, 5] becomes [6, 3, 5]. When p is returned as well,
    // this transpose must remain a step, because p is wanted in its own layout, while the one
    // before the product can still go.
    program += "            " + fp32({product[1], product[0], 5}) + " y = transpose(perm = " + ints({1, 0, 2}) +
               ", x = p)[name = string(\"y\")];\n";
    return {program + "        } -> (" + (returned ? "y, p" : "y") + ");\n}\n", {{6, 3, 8}}};
}

// A vector times a batch of matrices [3, 2, 8, 5], its batch axes swapped after.
Fixture vectorTimesBatchSwapped() {
    // The vector acts as a single row, and that axis is dropped from the product: [8] times [3, 2,
    // 8, 5] gives [3, 2, 5], not [3, 2, 1, 5]. The permutation thus counts three axes where b has
    // four, which a rewrite has to allow for.
    return {kHead + fp32({8}) + " x, " + fp32({3, 2, 8, 5}) + " b) {\n" +
                "            " + fp32({3, 2, 5}) + " p = matmul(transpose_x = bool(false), transpose_y = bool(false), x = x, "
                "y = b)[name = string(\"p\")];\n" +
                "            " + fp32({2, 3, 5}) + " y = transpose(perm = " + ints({1, 0, 2}) + ", x = p)[name = string(\"y\")];\n" +
                "        } -> (y);\n}\n",
            {{8}, {3, 2, 8, 5}}};
}

// x [2, 7, 64] layer-normalised over `axes` (with gamma and beta unless
// `affine` is false), then `readers`: "single" one linear; "ff" a linear,
// silu and a linear added back to x; "qk" two linears of whole panels;
// "residual" a linear added to the normalised value itself; "returned" a
// linear, the normalised value returned too; "gamma input" a linear, gamma
// given at run time.
Fixture layerNormThen(const std::string& readers, const std::string& axes = "-1", bool affine = true) {
    // The constants b1 and w1 serve the first linear, which takes 64 features to 32 in every
    // variant. Gamma and beta have 64 elements, which fits the last axis, so a caller that
    // normalises over the middle axis of length 7 passes affine as false.
    const std::string x = fp32({2, 7, 64}), wide = fp32({2, 7, 32});
    // This variant needs affine left true, otherwise g would be declared as an input that no step
    // reads.
    const bool gammaInput = readers == "gamma input";
    std::string program = kHead + x + " x" + (gammaInput ? ", " + fp32({64}) + " g" : std::string()) + ") {\n" +
                          constant("w1", {32, 64}, 231) + constant("b1", {32}, 232);
    // Gamma is called g whether it is a constant or an input, so the layer_norm text below is the
    // same in both variants.
    if (affine && !gammaInput) program += constant("g", {64}, 233, 0.5f, 1.5f);
    if (affine) program += constant("b", {64}, 234);
    program += "            " + x + " n = layer_norm(axes = tensor<int32, [1]>([" + axes + "]), " +
               (affine ? "beta = b, " : "") + "epsilon = fp32(1e-3), " + (affine ? "gamma = g, " : "") +
               "x = x)[name = string(\"n\")];\n";
    program += "            " + wide + " u = linear(bias = b1, weight = w1, x = n)[name = string(\"u\")];\n";
    // The second linear goes back to 64 features so that its output can be added to x. Two
    // separate steps are expected: the first with the layer norm and silu, the second with the
    // residual.
    if (readers == "ff") {
        program += constant("w2", {64, 32}, 235) +
                   "            " + wide + " s = silu(x = u)[name = string(\"s\")];\n"
                   "            " + x + " d = linear(weight = w2, x = s)[name = string(\"d\")];\n"
                   "            " + x + " y = add(x = x, y = d)[name = string(\"y\")];\n";
        return {program + "        } -> (y);\n}\n", {{2, 7, 64}}};
    }
    // Both linears read n and have 32 outputs, so they can merge into one step that also takes in
    // the normalisation.
    if (readers == "qk") {
        program += constant("w2", {32, 64}, 236) +
                   "            " + wide + " k = linear(weight = w2, x = n)[name = string(\"k\")];\n";
        return {program + "        } -> (u, k);\n}\n", {{2, 7, 64}}};
    }
    // The add reads n again after the linears, so the normalised values must still be there and
    // the layer norm stays a step. The second linear can take in the add, since n is computed
    // before it.
    if (readers == "residual") {
        program += constant("w2", {64, 32}, 237) +
                   "            " + x + " d = linear(weight = w2, x = u)[name = string(\"d\")];\n"
                   "            " + x + " y = add(x = n, y = d)[name = string(\"y\")];\n";
        return {program + "        } -> (y);\n}\n", {{2, 7, 64}}};
    }
    // The variants "single", "returned" and "gamma input" end here. An unknown readers string
    // would also arrive here and behave like "single".
    const bool returned = readers == "returned";
    return {program + "        } -> (u" + (returned ? ", n" : "") + ");\n}\n",
            gammaInput ? std::vector<Shape>{{2, 7, 64}, {64}} : std::vector<Shape>{{2, 7, 64}}};
}

struct PreparationCase {
    const char* name;
    Fixture fixture;
    // Step names in running order; constants do not appear among them.
    std::vector<std::string> writtenOps;
    // One entry per step after preparation. "linear[packed]+residual" is a linear that also does
    // the add, and "linear[packed]x3" is one step standing for three linears.
    std::vector<std::string> preparedOps;
};

// Checks one case in two ways: that the expected rewrites took place, and that the outputs still
// agree. The step lists use EXPECT, so the results are compared even when a list differs. The list
// of the unprepared load is checked too, since it shows that the fixture really contains the
// pattern and that the reference run is the program as written.
void expectPreparedAsExpected(const PreparationCase& c) {
    const auto written = load(c.fixture, false);
    const auto prepared = load(c.fixture, true);
    EXPECT_EQ(written->stepOps(), c.writtenOps) << c.name;
    EXPECT_EQ(prepared->stepOps(), c.preparedOps) << c.name;
    // The prepared program runs its products in several pieces, each applying its own activation.
    expectClose(runWithRandomInputs(*prepared, c.fixture, 4), runWithRandomInputs(*written, c.fixture, 1), c.name);
}

// A row fails if its pattern is no longer rewritten, even when the numbers are right, so a change
// to the preparation that adds or renames a step has to update the last column.
TEST(LoadTimePreparation, PreparedProgramsGiveTheWrittenResults) {
    const std::vector<PreparationCase> cases = {
        {"conv, batch_norm", convThenBatchNorm(), {"conv", "batch_norm"}, {"conv[packed]"}},
        {"conv without bias, batch_norm, silu", convWithoutBiasThenBatchNormThenSilu(), {"conv", "batch_norm", "silu"}, {"conv[packed]+silu"}},
        {"depthwise conv, batch_norm, relu", depthwiseConvBatchNormRelu(), {"conv", "batch_norm", "relu"}, {"conv+relu"}},
        {"linear, silu", linearThen("silu"), {"linear", "silu"}, {"linear+silu"}},
        {"linear, relu", linearThen("relu"), {"linear", "relu"}, {"linear+relu"}},
        {"pointwise conv, sigmoid", pointwiseConvThenSigmoid(), {"conv", "sigmoid"}, {"conv[packed]+sigmoid"}},
        {"matmul with a constant right operand", matmulWithConstant("false", {24, 40}), {"matmul"}, {"matmul"}},
        {"linear with a constant weight, wider than a tile and ragged", constantLinear(), {"linear", "linear"},
         {"linear[packed]", "linear[packed]"}},
        {"conv with a 2-d kernel and stride, relu", stridedConv2dThenRelu(), {"conv", "relu"}, {"conv[packed]+relu"}},
        {"half-step feed-forward: linear, scaled, added to the input", scaledLinearAddedTo("x", "fp32(0.5)"),
         {"linear", "mul", "add"}, {"linear[packed]+residual"}},
        {"a residual computed before the linear, scale by 3", scaledLinearAddedTo("r", "fp32(3.0)"),
         {"relu", "linear", "mul", "add"}, {"relu", "linear[packed]+residual"}},
        {"linears reading one input, outputs whole panels wide", linearsReadingOneInput(32),
         {"linear", "add", "linear", "linear", "mul"}, {"linear[packed]x3", "add"}},
        {"two inputs each read by two linears", linearsReadingTwoInputs(),
         {"relu", "linear", "linear", "linear", "linear"}, {"relu", "linear[packed]x2", "linear[packed]x2"}},
        {"attention heads moved in front of the frames and back", attention(),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "matmul", "transpose", "reshape"},
         {"reshape", "reshape", "reshape", "matmul", "matmul", "reshape"}},
        {"heads moved by a permutation with a negative axis", attention("0, -2, 1, 3"),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "matmul", "transpose", "reshape"},
         {"reshape", "reshape", "reshape", "matmul", "matmul", "reshape"}},
        {"batch axes swapped around a product with a broadcast constant", swappedBatchTimesConstant("1, 0, 2"),
         {"transpose", "matmul", "transpose"}, {"matmul"}},
        {"vector times a batch, the batch axes swapped after", vectorTimesBatchSwapped(), {"matmul", "transpose"},
         {"matmul"}},
        {"attention: scores scaled, softmax, times the values", attention("0, 2, 1, 3", false, "scaled"),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "mul", "softmax", "matmul",
          "transpose", "reshape"},
         {"reshape", "reshape", "reshape", "matmul+softmax+matmul", "reshape"}},
        {"attention without a scale, softmax axis written as 3", attention("0, 2, 1, 3", false, "softmax"),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "softmax", "matmul",
          "transpose", "reshape"},
         {"reshape", "reshape", "reshape", "matmul+softmax+matmul", "reshape"}},
        {"feed-forward: layer_norm, linear, silu, linear, added back", layerNormThen("ff"),
         {"layer_norm", "linear", "silu", "linear", "add"},
         {"layer_norm+linear[packed]+silu", "linear[packed]+residual"}},
        {"layer_norm over the last axis written as 2, read by two linears", layerNormThen("qk", "2"),
         {"layer_norm", "linear", "linear"}, {"layer_norm+linear[packed]x2"}},
        {"layer_norm without gamma and beta", layerNormThen("single", "-1", false), {"layer_norm", "linear"},
         {"layer_norm+linear[packed]"}},
    };
    for (const auto& c : cases) expectPreparedAsExpected(c);
}

// Left alone refers to the pattern each row is named after; other rewrites may still apply, as
// with a conv that is packed although its batch norm stays. Outputs are compared here as well, so
// a rewrite that wrongly took place would show in the step list and, where it alters values, in
// the results.
TEST(LoadTimePreparation, PatternsNotSafeToRewriteAreLeftAlone) {
    const std::vector<PreparationCase> cases = {
        {"conv output also read by add", convReadTwice(), {"conv", "batch_norm", "add"}, {"conv[packed]", "batch_norm", "add"}},
        {"conv output also returned", convAlsoReturned(), {"conv", "batch_norm"}, {"conv[packed]", "batch_norm"}},
        {"conv weights computed at run time", convWithWeightInput(), {"conv", "batch_norm"}, {"conv", "batch_norm"}},
        {"batch_norm variance computed at run time", batchNormWithVarianceInput(), {"conv", "batch_norm"}, {"conv[packed]", "batch_norm"}},
        {"linear output also read by add", linearReadByTwo(), {"linear", "relu", "add"}, {"linear[packed]", "relu", "add"}},
        {"fp16 linear, relu", halfPrecisionLinearThenRelu(), {"linear", "relu"}, {"linear", "relu"}},
        {"matmul already reading the weight transposed", matmulWithConstant("true", {40, 24}), {"matmul"}, {"matmul"}},
        {"one weight read by two linears", linearsSharingAWeight(), {"linear", "linear", "add"}, {"linear", "linear+residual"}},
        {"grouped conv", groupedConv(), {"conv"}, {"conv"}},
        {"residual computed after the linear", residualComputedAfter(), {"linear", "relu", "add"},
         {"linear[packed]", "relu", "add"}},
        {"add that broadcasts", broadcastAdd(), {"linear", "add"}, {"linear[packed]", "add"}},
        {"scale computed at run time", scaledByInput(), {"linear", "mul"}, {"linear[packed]", "mul"}},
        {"zero scale", scaledLinearAddedTo("x", "fp32(0.0)"), {"linear", "mul", "add"}, {"linear[packed]", "mul", "add"}},
        {"linears reading one input, outputs not whole panels wide", linearsReadingOneInput(20),
         {"linear", "add", "linear", "linear", "mul"}, {"linear[packed]", "add", "linear[packed]", "linear[packed]"}},
        {"transposed heads also read by relu", attention("0, 2, 1, 3", true),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "matmul", "transpose", "reshape",
          "relu"},
         {"reshape", "transpose", "reshape", "reshape", "matmul", "matmul", "reshape", "relu"}},
        {"softmax over the queries' axis", attention("0, 2, 1, 3", false, "middle"),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "mul", "softmax", "matmul",
          "transpose", "reshape"},
         {"reshape", "reshape", "reshape", "matmul", "mul", "softmax", "matmul", "reshape"}},
        {"scaled scores also returned", attention("0, 2, 1, 3", false, "returned"),
         {"reshape", "transpose", "reshape", "transpose", "reshape", "transpose", "matmul", "mul", "softmax", "matmul",
          "transpose", "reshape"},
         {"reshape", "reshape", "reshape", "matmul", "mul", "softmax", "matmul", "reshape"}},
        {"transpose moving the last axis", swappedBatchTimesConstant("0, 2, 1"), {"transpose", "matmul", "transpose"},
         {"transpose", "matmul"}},
        {"product also returned before its transpose", swappedBatchTimesConstant("1, 0, 2", true),
         {"transpose", "matmul", "transpose"}, {"matmul", "transpose"}},
        {"layer_norm over a middle axis", layerNormThen("single", "1", false), {"layer_norm", "linear"},
         {"layer_norm", "linear[packed]"}},
        {"layer_norm also returned", layerNormThen("returned"), {"layer_norm", "linear"}, {"layer_norm", "linear[packed]"}},
        {"layer_norm also added to a product of it", layerNormThen("residual"), {"layer_norm", "linear", "linear", "add"},
         {"layer_norm", "linear[packed]", "linear[packed]+residual"}},
        {"layer_norm gamma given at run time", layerNormThen("gamma input"), {"layer_norm", "linear"},
         {"layer_norm", "linear[packed]"}},
    };
    for (const auto& c : cases) expectPreparedAsExpected(c);
}

}  // namespace
}  // namespace coreml::mil
