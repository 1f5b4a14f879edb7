/*
 * Generates an encoder network with noise for weights, keeps it in a cache folder on disk, and
 * hands out its path and operation count. EncoderBundle::shared() calls make(), which reuses a
 * finished folder or has an EncoderWriter fill a new one. Inside the writer, layers are chained by
 * name: a layer method takes the name of its input, appends the operation to both the program text
 * and the ONNX graph, and returns the name of its output. The two descriptions share names and
 * weights, so a layer changed in one needs the matching change in the other.
 */
#include "bench/fastconformer_encoder/EncoderBundle.h"

#include "bench/fastconformer_encoder/OnnxGraph.h"

#include "platform/coreml/mil/Tensor.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

namespace fastconformer {
namespace {

namespace fs = std::filesystem;

// A finished bundle under this name is reused without comparing it to the code, so a change to the
// network takes effect only with a new name here or an emptied cache.
constexpr const char* kBundleName = "FastConformerEncoder-v2.mlmodelc";

// Joins the numbers with a comma and a space: {1, 188, 512} gives "1, 188, 512". The separator is
// skipped while the string is empty, and an empty shape gives an empty string.
std::string dimsText(const std::vector<int64_t>& shape) {
    std::string s;
    for (int64_t d : shape) s += (s.empty() ? "" : ", ") + std::to_string(d);
    return s;
}

std::string type(const std::vector<int64_t>& shape) { return "tensor<fp32, [" + dimsText(shape) + "]>"; }

// Spells a one-dimensional int32 literal whose length comes from the list: {0, 2, 1} becomes
// "tensor<int32, [3]>([0, 2, 1])".
std::string ints(const std::vector<int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + dimsText(values) + "])";
}

// Writes the program and streams the weight file array by array, so the
// writer never holds more than one weight array. The same network goes into
// model.onnx for the onnxruntime reference, its weights read from the bundle's
// weight file. It keeps activations two-dimensional ([time, width]: the batch
// is 1), so its linears are plain Gemm nodes over the stored [out, in] weights.
class EncoderWriter {
public:
    // The folders must exist before the stream opens, since an ofstream creates files but not
    // directories. The 64 zero bytes reserve the header, which finish() fills in once the number
    // of constants is known; they are also why offset_ starts at 64.
    explicit EncoderWriter(const fs::path& bundle) : bundle_(bundle), noise_(7), onnx_("fastconformer_encoder") {
        fs::create_directories(bundle / "weights");
        blob_.open(bundle / "weights" / "weight.bin", std::ios::binary);
        blob_.write(std::string(64, '\0').data(), 64);
    }

    // Call this once per writer: offsets and counters are not reset, and finish() closes the
    // weight stream. Here x is the name of the latest value, not its data, and the block prefix
    // "b0_", "b1_" and so on keeps names unique across blocks.
    double write() {
        program_ = "program(1.3)\n{\n    func main<ios18>(";
        program_ += type({1, kMel, kFrames});
        program_ += " mel) {\n";
        onnx_.input("mel", {1, kMel, kFrames});
        std::string x = subsampling();
        for (int b = 0; b < kBlocks; ++b) x = block(x, "b" + std::to_string(b) + "_");
        x = layerNorm(x, "final_ln");
        program_ += "        } -> (" + x + ");\n}\n";
        // Puts back the batch axis that the ONNX side dropped, so both models return the shape [1,
        // kTime, kWidth].
        onnx_.node("Reshape", {x, shape({1, kTime, kWidth})}, {kOnnxOutput});
        onnx_.output(kOnnxOutput, {1, kTime, kWidth});
        finish();
        return flops_;
    }

    static constexpr int64_t kTime = 188;   // frames after 8x subsampling of 1501

private:
    // Shrinks time and mel by two in each of three strided convolutions, then projects every
    // remaining frame to kWidth. The first convolution mixes across its single input channel; the
    // two later stages split the work into a per-channel 3x3 and a 1x1 across channels.
    std::string subsampling() {
        line(type({1, kFrames, kMel}) + " mel_t = transpose(perm = " + ints({0, 2, 1}) + ", x = mel)[name = string(\"mel_t\")];");
        line(type({1, 1, kFrames, kMel}) + " mel4 = reshape(shape = " + ints({1, 1, kFrames, kMel}) + ", x = mel_t)[name = string(\"mel4\")];");
        onnx_.node("Transpose", {"mel"}, {"mel_t"}, {OnnxGraph::intsAttr("perm", {0, 2, 1})});
        onnx_.node("Reshape", {"mel_t", shape({1, 1, kFrames, kMel})}, {"mel4"});
        std::string x = conv2d("mel4", "sub0", 1, kSubChannels, 1, {1, 1, kFrames, kMel}, true);
        // Time rounds up while mel simply halves: 1501 frames become 751, then 376, then 188,
        // which must equal kTime because linear() writes that length into its output type.
        // conv2d() rounds both axes up, so the mel sizes agree only while f is even at each
        // halving, that is, when kMel is a multiple of 8.
        int64_t t = (kFrames + 1) / 2, f = kMel / 2;
        for (int stage = 1; stage <= 2; ++stage) {
            const std::string p = "sub" + std::to_string(stage);
            x = conv2d(x, p + "_dw", kSubChannels, kSubChannels, kSubChannels, {1, kSubChannels, t, f}, false);
            t = (t + 1) / 2, f /= 2;
            x = pointwise2d(x, p + "_pw", {1, kSubChannels, t, f});
        }
        // Time has to move ahead of channels before flattening, so that each row of sub_flat holds
        // all channels and mel bins of one frame. Reshaping without the transpose would mix values
        // from different frames.
        line(type({1, t, kSubChannels, f}) + " sub_t = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + x + ")[name = string(\"sub_t\")];");
        line(type({1, t, kSubChannels * f}) + " sub_flat = reshape(shape = " + ints({1, t, kSubChannels * f}) + ", x = sub_t)[name = string(\"sub_flat\")];");
        onnx_.node("Transpose", {x}, {"sub_t"}, {OnnxGraph::intsAttr("perm", {0, 2, 1, 3})});
        onnx_.node("Reshape", {"sub_t", shape({t, kSubChannels * f})}, {"sub_flat"});
        return linear("sub_flat", "sub_out", kSubChannels * f, kWidth);
    }

    // 3x3 stride 2 pad 1 convolution (+ ReLU for the first), in shape `in`.
    std::string conv2d(const std::string& x, const std::string& name, int64_t inChannels, int64_t outChannels,
                       int64_t groups, const std::vector<int64_t>& in, bool relu) {
        // The scale falls with the number of inputs summed into one output, so wider layers do not
        // give larger activations. A depthwise layer has inChannels / groups = 1, hence 9 inputs
        // and a scale of 1/3. weight() also appends the const line, so it must run before the line
        // that uses the name.
        const std::string w = weight(name + "_w", {outChannels, inChannels / groups, 3, 3}, std::sqrt(1.0f / (inChannels / groups * 9)));
        const std::string b = weight(name + "_b", {outChannels}, 0.05f);
        // With a 3-wide kernel, stride 2 and one pad on each side, the output length is (n - 1) /
        // 2 + 1 in whole numbers, which equals (n + 1) / 2: 1501 gives 751 and 80 gives 40.
        const std::vector<int64_t> out{1, outChannels, (in[2] + 1) / 2, (in[3] + 1) / 2};
        line(type(out) + " " + name + " = conv(bias = " + b + ", dilations = " + ints({1, 1}) + ", groups = int32(" +
             std::to_string(groups) + "), pad = " + ints({1, 1, 1, 1}) + ", pad_type = string(\"custom\"), strides = " +
             ints({2, 2}) + ", weight = " + w + ", x = " + x + ")[name = string(\"" + name + "\")];");
        onnx_.node("Conv", {x, w, b}, {name},
                   {OnnxGraph::intsAttr("kernel_shape", {3, 3}), OnnxGraph::intsAttr("pads", {1, 1, 1, 1}),
                    OnnxGraph::intsAttr("strides", {2, 2}), OnnxGraph::intAttr("group", groups)});
        flops_ += 2.0 * out[1] * out[2] * out[3] * (inChannels / groups) * 9;
        return relu ? unary("relu", name, name + "_relu", out) : name;
    }

    // A 1x1 convolution mixes channels at each position and leaves time and mel unchanged, so
    // `shape` serves as both input and output shape. The parameter hides the shape() method inside
    // this body.
    std::string pointwise2d(const std::string& x, const std::string& name, const std::vector<int64_t>& shape) {
        const std::string w = weight(name + "_w", {kSubChannels, kSubChannels, 1, 1}, std::sqrt(1.0f / kSubChannels));
        const std::string b = weight(name + "_b", {kSubChannels}, 0.05f);
        line(type(shape) + " " + name + " = conv(bias = " + b + ", dilations = " + ints({1, 1}) +
             ", groups = int32(1), pad_type = string(\"valid\"), strides = " + ints({1, 1}) + ", weight = " + w +
             ", x = " + x + ")[name = string(\"" + name + "\")];");
        onnx_.node("Conv", {x, w, b}, {name}, {OnnxGraph::intsAttr("kernel_shape", {1, 1})});
        flops_ += 2.0 * shape[2] * shape[3] * kSubChannels * kSubChannels;
        return unary("relu", name, name + "_relu", shape);
    }

    // The four inner steps each add their own input back, so the block adds no further residual
    // and only normalises the result.
    std::string block(const std::string& x, const std::string& p) {
        std::string h = feedForward(x, p + "ff1");
        h = attention(h, p + "att");
        h = convModule(h, p + "conv");
        h = feedForward(h, p + "ff2");
        return layerNorm(h, p + "out_ln");
    }

    // Normalises, widens to kFeedForward, applies SiLU and narrows again. Only half of the result
    // is added to the untouched input x, so the two feed-forward steps of a block together weigh
    // as much as one full step.
    std::string feedForward(const std::string& x, const std::string& p) {
        const std::string n = layerNorm(x, p + "_ln");
        const std::string up = linear(n, p + "_up", kWidth, kFeedForward);
        const std::string act = unary("silu", up, p + "_silu", {1, kTime, kFeedForward});
        const std::string down = linear(act, p + "_down", kFeedForward, kWidth);
        line(type({1, kTime, kWidth}) + " " + p + "_half = mul(x = " + down + ", y = fp32(0.5))[name = string(\"" + p + "_half\")];");
        onnx_.node("Mul", {down, onnx_.floatScalar(p + "_half_c", 0.5f)}, {p + "_half"});
        return add(x, p + "_half", p + "_res");
    }

    std::string attention(const std::string& x, const std::string& p) {
        const int64_t headWidth = kWidth / kHeads;
        const std::string n = layerNorm(x, p + "_ln");
        for (const char* which : {"q", "k", "v"}) {
            // The three projections differ only in this name. Later lines rebuild the derived
            // names by hand, for example p + "_qh", so the suffixes "4" and "h" must stay in step
            // with them.
            const std::string v = p + "_" + which;
            linear(n, v, kWidth, kWidth);
            line(type({1, kTime, kHeads, headWidth}) + " " + v + "4 = reshape(shape = " + ints({1, kTime, kHeads, headWidth}) + ", x = " + v + ")[name = string(\"" + v + "4\")];");
            // Heads move ahead of time so that the matrix products run per head over [time,
            // headWidth]. The ONNX permutation is {1, 0, 2} because its tensors have no batch
            // axis.
            line(type({1, kHeads, kTime, headWidth}) + " " + v + "h = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + v + "4)[name = string(\"" + v + "h\")];");
            onnx_.node("Reshape", {v, shape({kTime, kHeads, headWidth})}, {v + "4"});
            onnx_.node("Transpose", {v + "4"}, {v + "h"}, {OnnxGraph::intsAttr("perm", {1, 0, 2})});
        }
        // Dot products over headWidth terms grow with that width, so they are multiplied by 1 /
        // sqrt(headWidth) before the softmax: a width of 64 gives 0.125. The program text below
        // spells the same factor with the six decimals of std::to_string.
        const float scale = static_cast<float>(1.0 / std::sqrt(double(headWidth)));
        // ONNX MatMul has no transpose option, so the keys are turned by a node of their own; the
        // program uses transpose_y = true instead. Either way the scores come out as [time, time]
        // for each head.
        onnx_.node("Transpose", {p + "_kh"}, {p + "_khT"}, {OnnxGraph::intsAttr("perm", {0, 2, 1})});
        onnx_.node("MatMul", {p + "_qh", p + "_khT"}, {p + "_s"});
        onnx_.node("Mul", {p + "_s", onnx_.floatScalar(p + "_scale", scale)}, {p + "_ss"});
        onnx_.node("Softmax", {p + "_ss"}, {p + "_pr"}, {OnnxGraph::intAttr("axis", -1)});
        onnx_.node("MatMul", {p + "_pr", p + "_vh"}, {p + "_c"});
        onnx_.node("Transpose", {p + "_c"}, {p + "_ct"}, {OnnxGraph::intsAttr("perm", {1, 0, 2})});
        onnx_.node("Reshape", {p + "_ct", shape({kTime, kWidth})}, {p + "_cr"});
        line(type({1, kHeads, kTime, kTime}) + " " + p + "_s = matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + p + "_qh, y = " + p + "_kh)[name = string(\"" + p + "_s\")];");
        line(type({1, kHeads, kTime, kTime}) + " " + p + "_ss = mul(x = " + p + "_s, y = fp32(" + std::to_string(1.0 / std::sqrt(double(headWidth))) + "))[name = string(\"" + p + "_ss\")];");
        line(type({1, kHeads, kTime, kTime}) + " " + p + "_pr = softmax(axis = int32(-1), x = " + p + "_ss)[name = string(\"" + p + "_pr\")];");
        line(type({1, kHeads, kTime, headWidth}) + " " + p + "_c = matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p + "_pr, y = " + p + "_vh)[name = string(\"" + p + "_c\")];");
        line(type({1, kTime, kHeads, headWidth}) + " " + p + "_ct = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + p + "_c)[name = string(\"" + p + "_ct\")];");
        line(type({1, kTime, kWidth}) + " " + p + "_cr = reshape(shape = " + ints({1, kTime, kWidth}) + ", x = " + p + "_ct)[name = string(\"" + p + "_cr\")];");
        // Two products are counted, scores and weighted values. Each takes kHeads * kTime * kTime
        // * headWidth multiply-adds, and a multiply-add counts as two operations.
        flops_ += 2.0 * 2.0 * kHeads * kTime * kTime * headWidth;
        return add(x, linear(p + "_cr", p + "_o", kWidth, kWidth), p + "_res");
    }

    // Works on [1, width, time], because convolutions want channels before time, and turns the
    // result back before the residual. The order is a gated pointwise step, a depthwise
    // convolution over time, batch norm, SiLU and a second pointwise step.
    std::string convModule(const std::string& x, const std::string& p) {
        const std::string n = layerNorm(x, p + "_ln");
        line(type({1, kWidth, kTime}) + " " + p + "_t = transpose(perm = " + ints({0, 2, 1}) + ", x = " + n + ")[name = string(\"" + p + "_t\")];");
        // ONNX Conv needs a batch axis that the two-dimensional activations lack, so the graph
        // transposes to "_t2" and then reshapes to "_t". From that name on, both descriptions have
        // the same shape until "_back".
        onnx_.node("Transpose", {n}, {p + "_t2"}, {OnnxGraph::intsAttr("perm", {1, 0})});
        onnx_.node("Reshape", {p + "_t2", shape({1, kWidth, kTime})}, {p + "_t"});
        // Doubles the channels so the split can give one half as values and the other as gate. The
        // sigmoid keeps the gate between 0 and 1, and multiplying brings the width back to kWidth.
        const std::string pw1 = pointwise1d(p + "_t", p + "_pw1", kWidth, 2 * kWidth);
        line(type({1, kWidth, kTime}) + " " + p + "_a, " + type({1, kWidth, kTime}) + " " + p + "_g = split(axis = int32(1), num_splits = int32(2), x = " + pw1 + ")[name = string(\"" + p + "_split\")];");
        onnx_.node("Split", {pw1}, {p + "_a", p + "_g"}, {OnnxGraph::intAttr("axis", 1)});
        const std::string gate = unary("sigmoid", p + "_g", p + "_gate", {1, kWidth, kTime});
        onnx_.node("Mul", {p + "_a", gate}, {p + "_glu"});
        line(type({1, kWidth, kTime}) + " " + p + "_glu = mul(x = " + p + "_a, y = " + gate + ")[name = string(\"" + p + "_glu\")];");
        const std::string w = weight(p + "_dw_w", {kWidth, 1, kKernel}, std::sqrt(1.0f / kKernel));
        const std::string b = weight(p + "_dw_b", {kWidth}, 0.05f);
        // The padding of 4 on each side is fixed, while the kernel comes from kKernel. The length
        // stays at kTime only for a kernel of 9: 188 + 8 - 9 + 1 = 188. Changing kKernel means
        // changing both pad lists.
        line(type({1, kWidth, kTime}) + " " + p + "_dw = conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" + std::to_string(kWidth) + "), pad = " + ints({4, 4}) + ", pad_type = string(\"custom\"), strides = " + ints({1}) + ", weight = " + w + ", x = " + p + "_glu)[name = string(\"" + p + "_dw\")];");
        onnx_.node("Conv", {p + "_glu", w, b}, {p + "_dw"},
                   {OnnxGraph::intsAttr("kernel_shape", {kKernel}), OnnxGraph::intsAttr("pads", {4, 4}),
                    OnnxGraph::intAttr("group", kWidth)});
        flops_ += 2.0 * kWidth * kTime * kKernel;
        const std::string mean = weight(p + "_bn_mean", {kWidth}, 0.1f);
        // Batch norm divides by the square root of variance plus epsilon, so the variance must
        // stay positive. It is centred on 1, as is the factor gamma, while mean and beta are
        // centred on 0.
        const std::string variance = constant(p + "_bn_var", {kWidth}, 1.0f, 0.2f);
        const std::string gamma = constant(p + "_bn_gamma", {kWidth}, 1.0f, 0.1f);
        const std::string beta = weight(p + "_bn_beta", {kWidth}, 0.1f);
        line(type({1, kWidth, kTime}) + " " + p + "_bn = batch_norm(beta = " + beta + ", epsilon = fp32(1e-5), gamma = " + gamma + ", mean = " + mean + ", variance = " + variance + ", x = " + p + "_dw)[name = string(\"" + p + "_bn\")];");
        // ONNX takes these inputs by position, in the order scale, bias, mean, variance, unlike
        // the named arguments of the program line. Swapping two would still fit the shapes but
        // change the results.
        onnx_.node("BatchNormalization", {p + "_dw", gamma, beta, mean, variance}, {p + "_bn"},
                   {OnnxGraph::floatAttr("epsilon", 1e-5f)});
        const std::string act = unary("silu", p + "_bn", p + "_silu", {1, kWidth, kTime});
        const std::string pw2 = pointwise1d(act, p + "_pw2", kWidth, kWidth);
        line(type({1, kTime, kWidth}) + " " + p + "_back = transpose(perm = " + ints({0, 2, 1}) + ", x = " + pw2 + ")[name = string(\"" + p + "_back\")];");
        onnx_.node("Reshape", {pw2, shape({kWidth, kTime})}, {p + "_back2"});
        onnx_.node("Transpose", {p + "_back2"}, {p + "_back"}, {OnnxGraph::intsAttr("perm", {1, 0})});
        return add(x, p + "_back", p + "_res");
    }

    std::string pointwise1d(const std::string& x, const std::string& name, int64_t in, int64_t out) {
        const std::string w = weight(name + "_w", {out, in, 1}, std::sqrt(1.0f / in));
        const std::string b = weight(name + "_b", {out}, 0.05f);
        line(type({1, out, kTime}) + " " + name + " = conv(bias = " + b + ", dilations = " + ints({1}) +
             ", groups = int32(1), pad_type = string(\"valid\"), strides = " + ints({1}) + ", weight = " + w +
             ", x = " + x + ")[name = string(\"" + name + "\")];");
        onnx_.node("Conv", {x, w, b}, {name}, {OnnxGraph::intsAttr("kernel_shape", {1})});
        flops_ += 2.0 * out * in * kTime;
        return name;
    }

    // Expects x to have kTime frames, as that length is written into the output type. Weights are
    // stored as [out, in], so Gemm needs transB = 1 to multiply by their transpose.
    std::string linear(const std::string& x, const std::string& name, int64_t in, int64_t out) {
        const std::string w = weight(name + "_w", {out, in}, std::sqrt(1.0f / in));
        const std::string b = weight(name + "_b", {out}, 0.05f);
        line(type({1, kTime, out}) + " " + name + " = linear(bias = " + b + ", weight = " + w + ", x = " + x +
             ")[name = string(\"" + name + "\")];");
        onnx_.node("Gemm", {x, w, b}, {name}, {OnnxGraph::intAttr("transB", 1)});
        flops_ += 2.0 * kTime * in * out;
        return name;
    }

    // Normalises each frame over its last axis, so the input must be kWidth wide. Gamma multiplies
    // and is centred on 1; beta is added and is centred on 0.
    std::string layerNorm(const std::string& x, const std::string& name) {
        const std::string gamma = constant(name + "_g", {kWidth}, 1.0f, 0.1f);
        const std::string beta = weight(name + "_b", {kWidth}, 0.05f);
        line(type({1, kTime, kWidth}) + " " + name + " = layer_norm(axes = " + ints({-1}) + ", beta = " + beta +
             ", epsilon = fp32(1e-5), gamma = " + gamma + ", x = " + x + ")[name = string(\"" + name + "\")];");
        onnx_.node("LayerNormalization", {x, gamma, beta}, {name},
                   {OnnxGraph::intAttr("axis", -1), OnnxGraph::floatAttr("epsilon", 1e-5f)});
        return name;
    }

    // `op` goes into the program text as it stands, but ONNX needs a node chosen by hand, so a new
    // activation needs a branch here or the write stops with an exception. SiLU is built from two
    // nodes as x * sigmoid(x).
    std::string unary(const std::string& op, const std::string& x, const std::string& name, const std::vector<int64_t>& shape) {
        line(type(shape) + " " + name + " = " + op + "(x = " + x + ")[name = string(\"" + name + "\")];");
        if (op == "relu") {
            onnx_.node("Relu", {x}, {name});
        } else if (op == "sigmoid") {
            onnx_.node("Sigmoid", {x}, {name});
        } else if (op == "silu") {
            onnx_.node("Sigmoid", {x}, {name + "_sig"});
            onnx_.node("Mul", {x, name + "_sig"}, {name});
        } else {
            throw std::logic_error("no ONNX form for " + op);
        }
        return name;
    }

    std::string add(const std::string& x, const std::string& y, const std::string& name) {
        line(type({1, kTime, kWidth}) + " " + name + " = add(x = " + x + ", y = " + y + ")[name = string(\"" + name + "\")];");
        onnx_.node("Add", {x, y}, {name});
        return name;
    }

    std::string weight(const std::string& name, const std::vector<int64_t>& shape, float scale) {
        return constant(name, shape, 0.0f, scale);
    }

    // A constant of `centre` plus noise of `scale`, stored in the weight file.
    std::string constant(const std::string& name, const std::vector<int64_t>& shape, float centre, float scale) {
        // Draws one value per element, and the same array then serves both models. It is freed on
        // return, once its bytes have gone to the stream.
        std::vector<float> values = noise_.values(static_cast<size_t>(coreml::mil::elementCount(shape)), scale);
        for (float& v : values) v += centre;
        const std::vector<uint8_t> data = coreml::testing::WeightArray::fp32(shape, values).encodedData();
        std::vector<uint8_t> record(64, 0);
        // Stores the low n bytes of v, lowest first, whatever the byte order of the machine:
        // put(4, 2, 4) writes 2, 0, 0, 0 at bytes 4 to 7.
        auto put = [&](size_t at, uint64_t v, int n) {
            for (int i = 0; i < n; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, 0xDEADBEEF, 4);
        put(4, 2, 4);
        put(8, data.size(), 8);
        // The record gives the position of its data from the start of the file, just past these 64
        // bytes. The first constant has its record at 64 and its data at 128; with 4096 bytes of
        // data, the next record starts at 4224.
        put(16, offset_ + 64, 8);
        blob_.write(reinterpret_cast<const char*>(record.data()), 64);
        blob_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // ONNX gets the position of the raw data, while the program line below gets that of the
        // record before it. The path is relative to the model's own folder, so it still holds
        // after the bundle is renamed.
        onnx_.externalWeight(name, shape, "weights/weight.bin", offset_ + 64);
        line(type(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = " + type(shape) +
             "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" + std::to_string(offset_) + ")))];");
        offset_ += 64 + data.size();
        ++count_;
        return name;
    }

    void line(const std::string& s) { program_ += "            " + s + "\n"; }

    // An int64 shape constant for an ONNX Reshape.
    std::string shape(const std::vector<int64_t>& dims) {
        return onnx_.int64Constant("shape" + std::to_string(shapes_++), dims);
    }

    void finish() {
        // Goes back to the reserved header, as the count is known only after the last constant.
        // Stream errors persist, so the single test after close() also catches failed writes from
        // earlier constants.
        blob_.seekp(0);
        const uint32_t count = count_;
        const uint32_t version = 2;
        blob_.write(reinterpret_cast<const char*>(&count), 4);
        blob_.write(reinterpret_cast<const char*>(&version), 4);
        blob_.close();
        if (!blob_) throw std::runtime_error("cannot write the encoder's weight file");
        coreml::testing::BundleSpec spec;
        spec.program = program_;
        std::ofstream(bundle_ / "model.mil") << program_;
        std::ofstream(bundle_ / "metadata.json") << coreml::testing::generatedMetadata(spec);
        // The length is passed explicitly because the literal contains zero bytes, and the first
        // of them would otherwise end the string.
        std::ofstream(bundle_ / "coremldata.bin") << std::string("\xF6\x01\0\0\x09\0\0\0", 8);
        onnx_.save(bundle_ / kOnnxModel);
        // Must stay the last file written: make() takes its presence as the sign that the bundle
        // is complete.
        std::ofstream(bundle_ / "flops.txt") << flops_ << "\n";
    }

    fs::path bundle_;
    Noise noise_;
    std::ofstream blob_;
    std::string program_;
    uint64_t offset_ = 64;
    uint32_t count_ = 0;
    // Counts convolutions, linear layers and attention products. Biases, norms, activations,
    // scaling and residual additions are left out.
    double flops_ = 0;
    OnnxGraph onnx_;
    int shapes_ = 0;
};

// The first variable that is set and not empty wins. TAMO_BENCH_CACHE is used as the folder
// itself, while the others get a subfolder added; without HOME the cache goes under /tmp/.cache.
fs::path cacheFolder() {
    if (const char* own = std::getenv("TAMO_BENCH_CACHE"); own && *own) return own;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "tamo-bench";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "tamo-bench";
}

// Written under a temporary name, then renamed, so an interrupted run leaves
// nothing that looks complete.
EncoderBundle make() {
    const fs::path folder = cacheFolder();
    const fs::path path = folder / kBundleName;
    if (!fs::exists(path / "flops.txt")) {
        // The process id keeps two processes from writing into the same partial folder, and
        // anything left under that name by an earlier process is removed first. Being in the cache
        // folder itself, it can be renamed without copying.
        const fs::path partial = folder / (std::string(kBundleName) + ".partial-" + std::to_string(::getpid()));
        fs::remove_all(partial);
        std::cerr << "writing the encoder bundle into " << path << " (once)\n";
        EncoderWriter(partial).write();
        // A folder without flops.txt may still be in the way, and renaming a directory onto one
        // that is not empty fails.
        fs::remove_all(path);
        fs::rename(partial, path);
    }
    EncoderBundle bundle;
    bundle.path = path;
    // The count is read back even right after writing, so a first run and later runs report the
    // same figure, rounded to the six digits the stream printed.
    std::ifstream(path / "flops.txt") >> bundle.flops;
    return bundle;
}

}  // namespace

const EncoderBundle& EncoderBundle::shared() {
    // The first call may write the whole bundle, and concurrent callers wait for it. Later calls
    // return the same object; if make() throws, the next call tries again.
    static const EncoderBundle bundle = make();
    return bundle;
}

}  // namespace fastconformer
