// A small speech-like network (1-D conv front end, two transformer blocks, one
// LSTM step with its state passed in and out, a final linear) written as a
// bundle and checked against the same network computed directly here.
#include "platform/coreml/MLModel.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace coreml {
namespace {

using testing::BundleSpec;
using testing::TemporaryFolder;
using testing::WeightArray;

// program() spells these sizes out again as literals in the MIL text (8, 16, 12, 32, 5), so
// changing a constant here means changing the matching shapes there too, or the bundle and the
// direct computation describe different networks.
constexpr int F = 8;      // mel bins
constexpr int D = 16;     // model width
// NH * DH must equal D (2 * 8 = 16), because head h owns columns h * DH to h * DH + DH - 1 of a
// D-wide row.
constexpr int NH = 2;     // attention heads
constexpr int DH = 8;     // head width
constexpr int FF = 32;    // feed-forward width
constexpr int H = 12;     // LSTM width
constexpr int V = 5;      // output classes

using Matrix = std::vector<float>;   // row-major

// The map finds a tensor by name but sorts its keys, so order separately keeps the sequence of
// add() calls. The constants in the program text and the weights handed to the bundle both follow
// order. A name added twice would replace its values yet be listed twice, so names must be unique.
struct Weights {
    std::map<std::string, std::pair<std::vector<int64_t>, Matrix>> byName;
    std::vector<std::string> order;

    // Uses at(), so a misspelled name throws instead of yielding an empty matrix.
    const Matrix& operator[](const std::string& name) const { return byName.at(name).second; }
    // Draws the values from a generator shared by all tensors, so inserting, removing or
    // reordering a call changes the values of the tensors added after it. The element count is
    // read from shape before shape is moved into the map.
    void add(const std::string& name, std::vector<int64_t> shape, float scale, std::mt19937& gen) {
        std::normal_distribution<float> dist(0.0f, scale);
        Matrix m(static_cast<size_t>(mil::elementCount(shape)));
        for (float& v : m) v = dist(gen);
        byName[name] = {std::move(shape), std::move(m)};
        order.push_back(name);
    }
};

// The fixed seed gives the same network on repeated runs with the same standard library, so both
// precisions are tested on the same values.
Weights makeWeights() {
    std::mt19937 gen(2024);
    Weights w;
    // Stored as [output, input, tap]: reference() finds a value at (o * F + i) * 3 + k.
    w.add("conv_w", {D, F, 3}, 0.3f, gen);
    w.add("conv_b", {D}, 0.1f, gen);
    for (int b = 0; b < 2; ++b) {
        const std::string p = "b" + std::to_string(b) + "_";
        w.add(p + "ln1_g", {D}, 0.2f, gen);
        w.add(p + "ln1_b", {D}, 0.1f, gen);
        for (const char* n : {"wq", "wk", "wv", "wo"}) {
            w.add(p + n, {D, D}, 0.25f, gen);
            // The bias name swaps the leading w for b: "wq" becomes "bq", so block 0 gets "b0_wq"
            // and "b0_bq". program() and reference() build the same names.
            w.add(p + "b" + std::string(n).substr(1), {D}, 0.05f, gen);
        }
        w.add(p + "ln2_g", {D}, 0.2f, gen);
        w.add(p + "ln2_b", {D}, 0.1f, gen);
        w.add(p + "w1", {FF, D}, 0.25f, gen);
        w.add(p + "b1", {FF}, 0.05f, gen);
        w.add(p + "w2", {D, FF}, 0.2f, gen);
        w.add(p + "b2", {D}, 0.05f, gen);
    }
    // Both LSTM matrices stack four gate blocks of H rows, so row 2 * H + j belongs to unit j of
    // the third block. One bias vector of the same height serves both.
    w.add("lstm_wih", {4 * H, D}, 0.25f, gen);
    w.add("lstm_whh", {4 * H, H}, 0.25f, gen);
    w.add("lstm_b", {4 * H}, 0.1f, gen);
    w.add("out_w", {V, H}, 0.3f, gen);
    w.add("out_b", {V}, 0.1f, gen);
    for (int b = 0; b < 2; ++b) {
        // Layer-norm gains around one.
        for (const char* n : {"_ln1_g", "_ln2_g"}) {
            // Must spell a name added above, as byName[name] would otherwise insert an empty
            // entry. The shift comes after the last draw and uses no random numbers.
            const std::string name = std::string("b").append(std::to_string(b)).append(n);
            for (float& v : w.byName[name].second) v += 1.0f;
        }
    }
    return w;
}

// Builds the network as MIL text. With half set, the inputs and outputs stay fp32 and are cast at
// the edges, while the weights and everything between are fp16; callers therefore feed and read
// both variants alike.
std::string program(const Weights& w, bool half) {
    const std::string A = half ? "fp16" : "fp32";
    std::string t;
    auto line = [&](const std::string& s) { t += "            " + s + "\n"; };
    // Wraps dimensions in the working precision: "1, 16, ?" becomes tensor<fp16, [1, 16, ?]> when
    // half is set. Tensors of a fixed type, such as the casts and shapes, are written out by hand.
    auto type = [&](const std::string& dims) { return "tensor<" + A + ", [" + dims + "]>"; };
    t = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 8, ?]> mel, tensor<fp32, [1, 12]> h_in, tensor<fp32, [1, 12]> c_in) {\n";
    std::string mel = "mel", hIn = "h_in", cIn = "c_in";
    if (half) {
        line("string to16 = const()[name = string(\"to16\"), val = string(\"fp16\")];");
        line("tensor<fp16, [1, 8, ?]> mel16 = cast(dtype = to16, x = mel)[name = string(\"cast_mel\")];");
        line("tensor<fp16, [1, 12]> h16 = cast(dtype = to16, x = h_in)[name = string(\"cast_h\")];");
        line("tensor<fp16, [1, 12]> c16 = cast(dtype = to16, x = c_in)[name = string(\"cast_c\")];");
        // The operations below name their inputs through these variables, so the same lines serve
        // both precisions.
        mel = "mel16", hIn = "h16", cIn = "c16";
    }
    for (const auto& name : w.order) {
        std::string dims;
        // Joins the dimensions with commas: conv_w gives "16, 8, 3".
        for (int64_t d : w.byName.at(name).first) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
        line(type(dims) + " " + name + " = const()[name = string(\"" + name + "\"), val = @w(" + name + ")];");
    }
    // One frame of padding on each side with a kernel of 3 and stride 1 keeps the length: T + 2 -
    // 3 + 1 = T. The later layers and the direct computation rely on one output frame per input
    // frame.
    line(type("1, 16, ?") + " conv_out = conv(bias = conv_b, dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([1]), weight = conv_w, x = " + mel + ")[name = string(\"conv\")];");
    line(type("1, 16, ?") + " front = relu(x = conv_out)[name = string(\"front\")];");
    line(type("1, ?, 16") + " x0 = transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = front)[name = string(\"to_time_major\")];");
    const std::string eps = A + "(1e-5)";
    for (int b = 0; b < 2; ++b) {
        const std::string p = "b" + std::to_string(b) + "_";
        const std::string in = "x" + std::to_string(b);
        // Normalises a copy under a new name; the unnormalised input is needed again for the
        // residual add r1.
        line(type("1, ?, 16") + " " + p + "ln1 = layer_norm(axes = tensor<int32, [1]>([-1]), beta = " + p + "ln1_b, epsilon = " + eps + ", gamma = " + p + "ln1_g, x = " + in + ")[name = string(\"" + p + "ln1\")];");
        for (const char* n : {"q", "k", "v"}) {
            const std::string v = p + n;
            line(type("1, ?, 16") + " " + v + " = linear(bias = " + p + "b" + n + ", weight = " + p + "w" + n + ", x = " + p + "ln1)[name = string(\"" + v + "\")];");
            // The -1 resolves to the frame count: T * 16 values split into 2 heads of 8 leave T.
            line(type("1, ?, 2, 8") + " " + v + "4 = reshape(shape = tensor<int32, [4]>([1, -1, 2, 8]), x = " + v + ")[name = string(\"" + v + "4\")];");
            // Puts heads before frames, giving [1, 2, T, 8], so that matmul, which works on the
            // last two dimensions, treats the heads separately.
            line(type("1, 2, ?, 8") + " " + v + "h = transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + v + "4)[name = string(\"" + v + "h\")];");
        }
        line(type("1, 2, ?, ?") + " " + p + "s = matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + p + "qh, y = " + p + "kh)[name = string(\"" + p + "scores\")];");
        // 0.35355339 is 1 / sqrt(8) for a head width of 8; reference() divides by sqrt(DH)
        // instead, so this literal must follow DH.
        line(type("1, 2, ?, ?") + " " + p + "ss = mul(x = " + p + "s, y = " + A + "(0.35355339))[name = string(\"" + p + "scale\")];");
        line(type("1, 2, ?, ?") + " " + p + "pr = softmax(axis = int32(-1), x = " + p + "ss)[name = string(\"" + p + "softmax\")];");
        line(type("1, 2, ?, 8") + " " + p + "c = matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p + "pr, y = " + p + "vh)[name = string(\"" + p + "context\")];");
        // Frames must come before heads again prior to the reshape. Flattening [1, 2, T, 8]
        // directly would put values of different frames in one row instead of joining the two
        // heads of a frame.
        line(type("1, ?, 2, 8") + " " + p + "ct = transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + p + "c)[name = string(\"" + p + "ct\")];");
        line(type("1, ?, 16") + " " + p + "cr = reshape(shape = tensor<int32, [3]>([1, -1, 16]), x = " + p + "ct)[name = string(\"" + p + "cr\")];");
        line(type("1, ?, 16") + " " + p + "o = linear(bias = " + p + "bo, weight = " + p + "wo, x = " + p + "cr)[name = string(\"" + p + "o\")];");
        line(type("1, ?, 16") + " " + p + "r1 = add(x = " + in + ", y = " + p + "o)[name = string(\"" + p + "r1\")];");
        line(type("1, ?, 16") + " " + p + "ln2 = layer_norm(axes = tensor<int32, [1]>([-1]), beta = " + p + "ln2_b, epsilon = " + eps + ", gamma = " + p + "ln2_g, x = " + p + "r1)[name = string(\"" + p + "ln2\")];");
        line(type("1, ?, 32") + " " + p + "f1 = linear(bias = " + p + "b1, weight = " + p + "w1, x = " + p + "ln2)[name = string(\"" + p + "f1\")];");
        line(type("1, ?, 32") + " " + p + "fg = gelu(mode = string(\"EXACT\"), x = " + p + "f1)[name = string(\"" + p + "gelu\")];");
        line(type("1, ?, 16") + " " + p + "f2 = linear(bias = " + p + "b2, weight = " + p + "w2, x = " + p + "fg)[name = string(\"" + p + "f2\")];");
        // The result is named for the next block's input: block 0 writes x1, which block 1 reads,
        // and block 1 writes x2, which the pooling reads.
        line(type("1, ?, 16") + " x" + std::to_string(b + 1) + " = add(x = " + p + "r1, y = " + p + "f2)[name = string(\"" + p + "out\")];");
    }
    // Keeping the reduced dimension leaves [1, 1, 16], a sequence of one step, which is what the
    // LSTM takes.
    line(type("1, 1, 16") + " pooled = reduce_mean(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = x2)[name = string(\"pool\")];");
    // In half precision the results are called logits16, h_out16 and c_out16, leaving the plain
    // names free for the fp32 casts that the function returns.
    const std::string suffix = half ? "16" : "";
    line(type("1, 1, 12") + " seq, " + type("1, 12") + " h_out" + suffix + ", " + type("1, 12") + " c_out" + suffix +
         " = lstm(activation = string(\"tanh\"), bias = lstm_b, cell_activation = string(\"tanh\"), direction = string(\"forward\"), initial_c = " + cIn +
         ", initial_h = " + hIn + ", output_sequence = bool(false), recurrent_activation = string(\"sigmoid\"), weight_hh = lstm_whh, weight_ih = lstm_wih, x = pooled)[name = string(\"lstm\")];");
    line(type("1, 5") + " logits" + suffix + " = linear(bias = out_b, weight = out_w, x = h_out" + suffix + ")[name = string(\"classifier\")];");
    if (half) {
        line("string to32 = const()[name = string(\"to32\"), val = string(\"fp32\")];");
        for (const char* n : {"logits", "h_out", "c_out"}) {
            line(std::string("tensor<fp32, [1, ") + (std::string(n) == "logits" ? "5" : "12") + "]> " + n + " = cast(dtype = to32, x = " + n + "16)[name = string(\"cast_" + n + "\")];");
        }
    }
    t += "        } -> (logits, h_out, c_out);\n}\n";
    return t;
}

// ---- the same network, computed directly ----

Matrix linear(const Matrix& x, int rows, int in, const Matrix& w, const Matrix& b, int out) {
    Matrix y(static_cast<size_t>(rows) * out);
    for (int r = 0; r < rows; ++r) {
        for (int o = 0; o < out; ++o) {
            double s = b[o];
            for (int i = 0; i < in; ++i) s += double(x[r * in + i]) * w[o * in + i];
            y[r * out + o] = static_cast<float>(s);
        }
    }
    return y;
}

// Normalises rows of D values with the variance divided by D, not D - 1, and epsilon added inside
// the square root. The 1e-5 must match the epsilon in the program text.
Matrix layerNorm(const Matrix& x, int rows, const Matrix& g, const Matrix& b) {
    Matrix y(x.size());
    for (int r = 0; r < rows; ++r) {
        double mean = 0, var = 0;
        for (int i = 0; i < D; ++i) mean += x[r * D + i];
        mean /= D;
        for (int i = 0; i < D; ++i) var += (x[r * D + i] - mean) * (x[r * D + i] - mean);
        var /= D;
        for (int i = 0; i < D; ++i) y[r * D + i] = static_cast<float>((x[r * D + i] - mean) / std::sqrt(var + 1e-5) * g[i] + b[i]);
    }
    return y;
}

double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

struct Result {
    Matrix logits, h, c;
};

// Takes mel as [F, T], as the model does, but keeps x as [T, D] from the convolution on, so the
// program's transposes become index arithmetic here.
Result reference(const Weights& w, const Matrix& mel, int T, const Matrix& hIn, const Matrix& cIn) {
    // conv (pad 1 each side) + relu, then time-major [T, D]
    Matrix x(static_cast<size_t>(T) * D);
    for (int o = 0; o < D; ++o) {
        for (int t = 0; t < T; ++t) {
            double s = w["conv_b"][o];
            for (int i = 0; i < F; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const int at = t + k - 1;
                    // Skipping positions outside the input equals padding with zeros: at t = 0,
                    // tap 0 would read frame -1 and adds nothing.
                    if (at >= 0 && at < T) s += double(w["conv_w"][(o * F + i) * 3 + k]) * mel[i * T + at];
                }
            }
            x[t * D + o] = static_cast<float>(std::max(0.0, s));
        }
    }
    for (int b = 0; b < 2; ++b) {
        const std::string p = "b" + std::to_string(b) + "_";
        const Matrix n1 = layerNorm(x, T, w[p + "ln1_g"], w[p + "ln1_b"]);
        const Matrix q = linear(n1, T, D, w[p + "wq"], w[p + "bq"], D);
        const Matrix k = linear(n1, T, D, w[p + "wk"], w[p + "bk"], D);
        const Matrix v = linear(n1, T, D, w[p + "wv"], w[p + "bv"], D);
        // The heads fill disjoint columns, 0 to 7 and 8 to 15, so no separate joining step is
        // needed.
        Matrix ctx(static_cast<size_t>(T) * D);
        for (int h = 0; h < NH; ++h) {
            for (int i = 0; i < T; ++i) {
                std::vector<double> s(T);
                double mx = -1e300;
                for (int j = 0; j < T; ++j) {
                    double dot = 0;
                    for (int e = 0; e < DH; ++e) dot += double(q[i * D + h * DH + e]) * k[j * D + h * DH + e];
                    s[j] = dot / std::sqrt(double(DH));
                    mx = std::max(mx, s[j]);
                }
                double sum = 0;
                // Subtracting the largest score makes the largest exponent 0, so exp cannot
                // overflow, and the common factor cancels in the division by sum. The assignment
                // inside the sum replaces the scores with their exponentials, which the loop below
                // uses as unnormalised weights.
                for (double& e : s) sum += (e = std::exp(e - mx));
                for (int e = 0; e < DH; ++e) {
                    double a = 0;
                    for (int j = 0; j < T; ++j) a += s[j] / sum * v[j * D + h * DH + e];
                    ctx[i * D + h * DH + e] = static_cast<float>(a);
                }
            }
        }
        const Matrix o = linear(ctx, T, D, w[p + "wo"], w[p + "bo"], D);
        // x still holds the block's input here, because layerNorm returned a new matrix; adding in
        // place is the residual connection.
        for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
        const Matrix n2 = layerNorm(x, T, w[p + "ln2_g"], w[p + "ln2_b"]);
        Matrix f1 = linear(n2, T, D, w[p + "w1"], w[p + "b1"], FF);
        // The erf form of gelu, matching mode EXACT in the program; the tanh approximation would
        // give different values.
        for (float& e : f1) e = static_cast<float>(0.5 * e * (1.0 + std::erf(e / std::sqrt(2.0))));
        const Matrix f2 = linear(f1, T, FF, w[p + "w2"], w[p + "b2"], D);
        for (size_t i = 0; i < x.size(); ++i) x[i] += f2[i];
    }
    Matrix pooled(D, 0.0f);
    for (int t = 0; t < T; ++t) {
        for (int i = 0; i < D; ++i) pooled[i] += x[t * D + i] / T;
    }
    // One LSTM step, gate blocks in the order input, forget, output, cell.
    Result r;
    const Matrix zx = linear(pooled, 1, D, w["lstm_wih"], w["lstm_b"], 4 * H);
    // Zeros stand in for the bias because zx already includes lstm_b; passing it here too would
    // count it twice.
    const Matrix zh = linear(hIn, 1, H, w["lstm_whh"], Matrix(4 * H, 0.0f), 4 * H);
    r.h.resize(H);
    r.c.resize(H);
    for (int j = 0; j < H; ++j) {
        // With H = 12, unit 0 reads rows 0, 12, 24 and 36 for its four gates.
        const double i = sigmoid(zx[j] + zh[j]);
        const double f = sigmoid(zx[H + j] + zh[H + j]);
        const double o = sigmoid(zx[2 * H + j] + zh[2 * H + j]);
        const double z = std::tanh(zx[3 * H + j] + zh[3 * H + j]);
        const double c = f * cIn[j] + i * z;
        r.c[j] = static_cast<float>(c);
        // The hidden state is taken from the new cell value c, not from cIn.
        r.h[j] = static_cast<float>(o * std::tanh(c));
    }
    r.logits = linear(r.h, 1, H, w["out_w"], w["out_b"], V);
    return r;
}

// The copy does not check sizes, so values must hold no more elements than shape describes.
std::shared_ptr<MLMultiArray> arrayOf(std::vector<int64_t> shape, const Matrix& values) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), a->data<float>());
    return a;
}

// Returns the largest absolute difference, so the tolerances are in the outputs' own units rather
// than relative to their size.
float maxAbsError(const MLMultiArray& a, const Matrix& expected) {
    float worst = 0;
    EXPECT_EQ(a.count(), static_cast<int64_t>(expected.size()));
    for (int64_t i = 0; i < a.count(); ++i) worst = std::max(worst, std::abs(static_cast<float>(a.value(i)) - expected[i]));
    return worst;
}

// One test parameter: half selects both the program text and the weight storage.
struct Precision {
    const char* name;
    bool half;
    float tolerance;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const Precision& c, std::ostream* os) { *os << c.name; }

class SpeechNetwork : public ::testing::TestWithParam<Precision> {};

// Loads the model once and predicts at several lengths, so the same loaded model must cope with a
// changing frame count.
TEST_P(SpeechNetwork, MatchesTheDirectComputation) {
    const Precision precision = GetParam();
    const Weights w = makeWeights();
    BundleSpec spec;
    spec.program = program(w, precision.half);
    for (const auto& name : w.order) {
        const auto& [shape, values] = w.byName.at(name);
        // The fp16 variant stores rounded weights while reference() still uses the float
        // originals, so its wider tolerance covers weight rounding as well as arithmetic.
        spec.weights.push_back({name, precision.half ? WeightArray::fp16(shape, values) : WeightArray::fp32(shape, values)});
    }
    // Batch and bins are fixed and the frame count may run from 4 to 32, hence 32 is allowed and
    // 33 refused below.
    spec.inputShapes["mel"] = {{1, F, 16}, {{1, 1}, {F, F}, {4, 32}}, {}};
    spec.shortDescription = "speech-like test network";
    TemporaryFolder dir;
    auto model = MLModel::load(testing::writeBundle(dir.path() / "Speech.mlmodelc", spec), {});

    const MLModelDescription& d = model->modelDescription();
    EXPECT_EQ(d.shortDescription, "speech-like test network");
    EXPECT_EQ(d.inputDescriptionsByName.size(), 3u);
    EXPECT_TRUE(d.inputDescriptionsByName.at("mel").isAllowedShape({1, F, 32}));
    EXPECT_FALSE(d.inputDescriptionsByName.at("mel").isAllowedShape({1, F, 33}));
    EXPECT_EQ(d.outputDescriptionsByName.at("logits").shape, (std::vector<int64_t>{1, V}));
    EXPECT_EQ(d.outputDescriptionsByName.count("c_out"), 1u);

    std::mt19937 gen(7);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    Matrix h(H), c(H);
    for (float& v : h) v = 0.5f * dist(gen);
    for (float& v : c) v = 0.5f * dist(gen);
    // Both ends of the allowed range and an odd length between them.
    for (int T : {4, 17, 32}) {
        SCOPED_TRACE("T = " + std::to_string(T));
        Matrix mel(static_cast<size_t>(F) * T);
        for (float& v : mel) v = dist(gen);
        const Result expected = reference(w, mel, T, h, c);
        auto out = model->prediction(MLDictionaryFeatureProvider({{"mel", MLFeatureValue(arrayOf({1, F, T}, mel))},
                                                                   {"h_in", MLFeatureValue(arrayOf({1, H}, h))},
                                                                   {"c_in", MLFeatureValue(arrayOf({1, H}, c))}}));
        EXPECT_LE(maxAbsError(*out->featureValue("logits")->multiArrayValue(), expected.logits), precision.tolerance);
        EXPECT_LE(maxAbsError(*out->featureValue("h_out")->multiArrayValue(), expected.h), precision.tolerance);
        EXPECT_LE(maxAbsError(*out->featureValue("c_out")->multiArrayValue(), expected.c), precision.tolerance);
        // The state goes round: this step's output is the next step's input.
        h = expected.h;
        // Model and reference both start the next step from the reference's state, so the model's
        // rounding errors do not build up over the three steps.
        c = expected.c;
    }
}

// The last argument turns the parameter's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Weights, SpeechNetwork,
                         ::testing::Values(Precision{"float32", false, 1e-4f}, Precision{"float16", true, 1e-2f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace coreml
