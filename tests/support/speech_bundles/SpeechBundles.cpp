/*
 * Generates tiny Core ML programs that react to tones and loudness instead of speech, along with
 * audio that drives them, so a test can predict the outputs. In the diarizer set, tone amplitudes
 * feed the segmentation and filterbank programs; the embedding program weighs filterbank frames to
 * pick a voice print, and a projection turns prints into rho vectors. In the recogniser set, hop
 * loudness becomes a token per encoder frame, and the joint compares that token with the one the
 * decoder was fed. Programs are built as text, whose tensor shapes must agree with the weights and
 * with the neighbouring programs. The audio writers produce 16-bit stereo files with the same
 * samples in both channels.
 */
#include "support/speech_bundles/SpeechBundles.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/models/ModelNames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

namespace testsupport::speech_bundles {

namespace {

namespace fs = std::filesystem;
using coreml::testing::BundleSpec;
using coreml::testing::InputShapes;
using coreml::testing::WeightArray;

constexpr int sampleRate = 16000;
constexpr std::int64_t window = 160000;            // the segmentation window, 10 s
// Follows from the three values around it: (160000 - 1000) / 270 + 1, rounded down, is 589.
// Changing the window, stride or span means changing this and the literal 589 in the programs.
constexpr std::int64_t segmentationFrames = 589;
constexpr std::int64_t segmentationStride = 270;
constexpr std::int64_t segmentationSpan = 1000;    // whole periods of both tones
constexpr std::int64_t fbankFrames = 998;          // (160000 - 400) / 160 + 1
// The joint selects between tokens as fp32 before casting to int32, which is exact for a number of
// this size.
constexpr int blankId = 8192;                      // the "ultra" vocabulary's blank

// One statement of a program: `type name = call[name = string("name")];`
struct Program {
    std::string text;
    // The result variable and the operation share one name, so names must be unique within a
    // program; later statements refer to the result by it.
    void add(const std::string& type, const std::string& name, const std::string& call) {
        text += "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    // The `@w(...)` mark repeats the constant's name. Each program here lists its array under the
    // same key in `spec.weights`, so the two must be renamed together.
    void constant(const std::string& type, const std::string& name) {
        text += "            " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = @w(" + name + ")];\n";
    }
};

// Spells a one-dimensional int32 constant: {0, 2, 1} becomes tensor<int32, [3]>([0, 2, 1]).
std::string ints(std::initializer_list<std::int64_t> values) {
    std::string text;
    for (auto v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + text + "])";
}

std::string wrap(const std::string& signature, const Program& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios18>(" + signature + ") {\n" + body.text + "        } -> (" + outputs + ");\n}\n";
}

// Matched filters of the two diarizer tones over `span` samples: rows cos and
// sin of 400 Hz, then of 800 Hz, scaled so that sqrt(cos² + sin²) of a
// filter's output is the tone's amplitude.
WeightArray toneFilters(std::int64_t span) {
    std::vector<float> values;
    for (double frequency : {voiceA.frequency, voiceB.frequency}) {
        // The unary plus turns both lambdas into plain function pointers, giving the braced list a
        // single element type.
        for (auto wave : {+[](double x) { return std::cos(x); }, +[](double x) { return std::sin(x); }}) {
            for (std::int64_t i = 0; i < span; ++i) {
                const double phase = 2 * std::numbers::pi * frequency * double(i) / sampleRate;
                // Over whole periods cos² averages 1/2, so a tone of amplitude A sums to A·span/2
                // and the factor 2/span brings back A. The phase of the tone splits A between the
                // cos and sin rows. The other tone sums to zero over whole periods, so the two do
                // not leak into each other.
                values.push_back(static_cast<float>(2.0 * wave(phase) / double(span)));
            }
        }
    }
    // Four output channels over one input channel, in the row order that pairSums() relies on.
    return WeightArray::fp32({4, 1, span}, values);
}

// Sums the squared cos and sin outputs of each tone: [4] → [2].
WeightArray pairSums() { return WeightArray::fp32({2, 4}, {1, 1, 0, 0, 0, 0, 1, 1}); }

// Tone amplitudes [B, frames, 2] from audio [B, 1, W], one frame of `span` samples every `stride`.
void toneAmplitudes(Program& p, const std::string& batch, std::int64_t span, std::int64_t frames, std::int64_t stride) {
    // The frame count is declared, not computed, so it must equal what the unpadded convolution
    // yields: (160000 - span) / stride + 1, rounded down.
    const std::string f = std::to_string(frames);
    p.constant("tensor<fp32, [4, 1, " + std::to_string(span) + "]>", "filters");
    p.constant("tensor<fp32, [2, 4]>", "pairs");
    p.add("tensor<fp32, [" + batch + ", 4, " + f + "]>", "responses",
          "conv(dilations = " + ints({1}) + ", groups = int32(1), pad_type = string(\"valid\"), strides = " + ints({stride}) +
              ", weight = filters, x = audio)");
    p.add("tensor<fp32, [" + batch + ", 4, " + f + "]>", "squares", "square(x = responses)");
    // linear works on the last axis, so the four filter responses have to move there first.
    p.add("tensor<fp32, [" + batch + ", " + f + ", 4]>", "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = squares)");
    p.add("tensor<fp32, [" + batch + ", " + f + ", 2]>", "powers",
          "linear(weight = pairs, x = by_frame)");
    p.add("tensor<fp32, [" + batch + ", " + f + ", 2]>", "amplitudes", "sqrt(x = powers)");
}

// ---- the offline diarizer ----

// Powerset logits [B, 589, 8]: +8 on the class of the tones heard in a frame.
BundleSpec segmentation() {
    Program p;
    toneAmplitudes(p, "?", segmentationSpan, segmentationFrames, segmentationStride);
    // A tone that fills part of a frame measures in proportion: amplitude 0.2 over 200 of the 1000
    // samples gives 0.04 and still counts as heard.
    p.add("tensor<bool, [?, 589, 2]>", "heard", "greater(x = amplitudes, y = fp32(0.03))");
    p.add("tensor<fp32, [?, 589, 2]>", "active", "cast(dtype = string(\"fp32\"), x = heard)");
    p.constant("tensor<fp32, [1, 2]>", "pick_a");
    p.constant("tensor<fp32, [1, 2]>", "pick_b");
    p.add("tensor<fp32, [?, 589, 1]>", "a", "linear(weight = pick_a, x = active)");
    p.add("tensor<fp32, [?, 589, 1]>", "b", "linear(weight = pick_b, x = active)");
    // The product of two 0/1 values is 1 only when both tones are heard. It lets a single linear
    // layer tell "both" from "either", which a and b alone could not.
    p.add("tensor<fp32, [?, 589, 1]>", "ab", "mul(x = a, y = b)");
    p.add("tensor<fp32, [?, 589, 3]>", "features",
          "concat(axis = int32(2), interleave = bool(false), values = (a, b, ab))");
    p.constant("tensor<fp32, [8, 3]>", "classes");
    p.constant("tensor<fp32, [8]>", "class_bias");
    // With a alone the features are (1, 0, 0): class {} gets -8 + 8 = 0 and class {0} gets 8. With
    // both they are (1, 1, 1): the first three classes cancel to 0 and {0,1} gets 8. In silence
    // the bias alone gives {} its 8.
    p.add("tensor<fp32, [?, 589, 8]>", "segments", "linear(bias = class_bias, weight = classes, x = features)");

    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [?, 1, 160000]> audio", p, "segments");
    spec.weights = {{"filters", toneFilters(segmentationSpan)},
                    {"pairs", pairSums()},
                    {"pick_a", WeightArray::fp32({1, 2}, {1, 0})},
                    {"pick_b", WeightArray::fp32({1, 2}, {0, 1})},
                    // Classes: {} {0} {1} {2} {0,1} {0,2} {1,2} {0,1,2}, from a, b and ab:
                    // 8(1-a)(1-b), 8a(1-b), 8b(1-a), 0, 8ab, 0, 0, 0.
                    {"classes", WeightArray::fp32({8, 3}, {-8, -8, 8, 8, 0, -8, 0, 8, -8, 0, 0, 0,
                                                           0, 0, 8,  0, 0, 0,  0, 0, 0,  0, 0, 0})},
                    {"class_bias", WeightArray::fp32({8}, {8, 0, 0, 0, 0, 0, 0, 0})}};
    // The batch is the one dimension that varies, from 1 to 32, matching the `?` in the program;
    // the window length is fixed.
    spec.inputShapes["audio"] = InputShapes{{1, 1, window}, {{1, 32}, {1, 1}, {window, window}}, {}};
    return spec;
}

// fbank_features [1, 1, 80, 998]: bin 0 the 400 Hz tone's amplitude, bin 1 the
// 800 Hz tone's, per 25 ms frame every 10 ms.
BundleSpec fbank() {
    Program p;
    // 400 samples hold 10 periods of 400 Hz and 20 of 800 Hz, so the filters separate the tones
    // here too.
    toneAmplitudes(p, "1", 400, fbankFrames, 160);
    p.constant("tensor<fp32, [80, 2]>", "to_bins");
    p.add("tensor<fp32, [1, 998, 80]>", "binned", "linear(weight = to_bins, x = amplitudes)");
    p.add("tensor<fp32, [1, 80, 998]>", "by_bin", "transpose(perm = " + ints({0, 2, 1}) + ", x = binned)");
    p.add("tensor<fp32, [1, 1, 80, 998]>", "fbank_features", "reshape(shape = " + ints({1, 1, 80, fbankFrames}) + ", x = by_bin)");

    // Row-major, 80 bins by 2 tones: the entry for a bin and tone is at bin * 2 + tone. Bins 2 to
    // 79 stay zero.
    std::vector<float> toBins(160, 0.0f);
    toBins[0] = 1;      // bin 0 ← 400 Hz
    toBins[3] = 1;      // bin 1 ← 800 Hz
    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [1, 1, 160000]> audio", p, "fbank_features");
    spec.weights = {{"filters", toneFilters(400)}, {"pairs", pairSums()}, {"to_bins", WeightArray::fp32({80, 2}, toBins)}};
    return spec;
}

// The voice print of the tone that dominates the weighted frames: the
// weights (one per segmentation frame) are spread over the filterbank frames,
// and the 400 Hz print wins unless the 800 Hz bin weighs more.
BundleSpec embedding() {
    Program p;
    p.constant("tensor<fp32, [589, 998]>", "spread");
    // [1, 589] times [589, 998] gives each filterbank frame the weight of the segmentation frame
    // it falls in.
    p.add("tensor<fp32, [1, 998]>", "frame_weights", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = weights, y = spread)");
    p.add("tensor<fp32, [80, 998]>", "bins", "reshape(shape = " + ints({80, fbankFrames}) + ", x = fbank_features)");
    p.constant("tensor<fp32, [1, 80]>", "difference");
    // The difference row is +1 on bin 0 and -1 on bin 1, so each frame yields the 400 Hz amplitude
    // minus the 800 Hz one.
    p.add("tensor<fp32, [1, 998]>", "leaning", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = difference, y = bins)");
    // The dot product with the frame weights sums those differences into one number, in which
    // frames of weight 0 have no say.
    p.add("tensor<fp32, [1, 1]>", "balance", "matmul(transpose_x = bool(false), transpose_y = bool(true), x = leaning, y = frame_weights)");
    // A balance of exactly 0, as when the weights are all zero, picks print A.
    p.add("tensor<bool, [1, 1]>", "is_a", "greater_equal(x = balance, y = fp32(0))");
    p.add("tensor<fp32, [1, 1]>", "a", "cast(dtype = string(\"fp32\"), x = is_a)");
    // As b is 1 - a, exactly one print passes and the sum below is that print unchanged.
    p.add("tensor<fp32, [1, 1]>", "b", "sub(x = fp32(1), y = a)");
    p.constant("tensor<fp32, [1, 256]>", "print_a");
    p.constant("tensor<fp32, [1, 256]>", "print_b");
    p.add("tensor<fp32, [1, 256]>", "part_a", "mul(x = a, y = print_a)");
    p.add("tensor<fp32, [1, 256]>", "part_b", "mul(x = b, y = print_b)");
    p.add("tensor<fp32, [1, 256]>", "embedding", "add(x = part_a, y = part_b)");

    std::vector<float> spread(static_cast<std::size_t>(segmentationFrames * fbankFrames), 0.0f);
    for (std::int64_t k = 0; k < fbankFrames; ++k) {
        // Maps the middle of filterbank frame k onto the segmentation frames: k = 0 gives 0, k =
        // 500 gives 295 and k = 997 gives 588, the last valid row. Each column thus gets a single
        // 1.
        const auto i = static_cast<std::int64_t>((double(k) + 0.5) * double(segmentationFrames) / double(fbankFrames));
        spread[static_cast<std::size_t>(i * fbankFrames + k)] = 1;
    }
    std::vector<float> difference(80, 0.0f), printA(256, 0.0f), printB(256, 0.0f);
    difference[0] = 1;
    difference[1] = -1;
    // The prints sit on dimensions 0 and 2 because pldaRho() adds neighbouring pairs: 0 and 2 end
    // in different rho dimensions, while 0 and 1 would merge into one.
    printA[0] = 1;
    printB[2] = 1;
    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [1, 1, 80, 998]> fbank_features, tensor<fp32, [1, 589]> weights", p, "embedding");
    spec.weights = {{"spread", WeightArray::fp32({segmentationFrames, fbankFrames}, spread)},
                    {"difference", WeightArray::fp32({1, 80}, difference)},
                    {"print_a", WeightArray::fp32({1, 256}, printA)},
                    {"print_b", WeightArray::fp32({1, 256}, printB)}};
    return spec;
}

// rho_d = 32 (x_2d + x_2d+1) / √2: unit prints on even dimensions stay
// orthogonal, and long enough for VBx to keep voices heard in only a few
// windows apart.
BundleSpec pldaRho() {
    Program p;
    p.constant("tensor<fp32, [128, 256]>", "projection");
    p.add("tensor<fp32, [?, 128]>", "rho", "linear(weight = projection, x = embeddings)");
    std::vector<float> projection(128 * 256, 0.0f);
    // Row d picks dimensions 2d and 2d + 1. Print A, with a 1 at 0, becomes 32/√2 ≈ 22.6 in rho 0;
    // print B, with a 1 at 2, becomes the same in rho 1.
    for (int d = 0; d < 128; ++d) {
        projection[static_cast<std::size_t>(d * 256 + 2 * d)] = static_cast<float>(32 / std::sqrt(2.0));
        projection[static_cast<std::size_t>(d * 256 + 2 * d + 1)] = static_cast<float>(32 / std::sqrt(2.0));
    }
    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [?, 256]> embeddings", p, "rho");
    spec.weights = {{"projection", WeightArray::fp32({128, 256}, projection)}};
    spec.inputShapes["embeddings"] = InputShapes{{1, 256}, {{1, 32}, {256, 256}}, {}};
    return spec;
}

std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    // Takes whole groups of three bytes. The casts through unsigned char keep bytes from 0x80 up
    // from sign-extending into the other bits of the group.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                           (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) text += alphabet[(v >> shift) & 63];
    }
    // One or two bytes remain, padded with zero bits and then `=` up to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ---- the recogniser ----

// mel [1, 1, n/160 + 1]: the RMS of each 160-sample hop.
BundleSpec preprocessor() {
    Program p;
    p.add("tensor<fp32, [1, 1, ?]>", "signal", "reshape(shape = " + ints({1, 1, -1}) + ", x = audio_signal)");
    p.add("tensor<fp32, [1, 1, ?]>", "squares", "square(x = signal)");
    // The 160 zeros at the end add one window, giving n / 160 + 1 hops: 240000 samples make 1501.
    // Leftover samples are averaged together with zeros, so the last hop reads quieter than its
    // sound.
    p.add("tensor<fp32, [1, 1, ?]>", "padded",
          "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = " + ints({0, 0, 0, 0, 0, 160}) + ", x = squares)");
    p.add("tensor<fp32, [1, 1, ?]>", "means",
          "avg_pool(ceil_mode = bool(false), exclude_padding_from_average = bool(false), kernel_sizes = " + ints({160}) +
              ", pad_type = string(\"valid\"), strides = " + ints({160}) + ", x = padded)");
    p.add("tensor<fp32, [1, 1, ?]>", "mel", "sqrt(x = means)");
    // Repeats the hop count in integers from the stated length, so it has to follow the same
    // padding and stride as the pooling above.
    p.add("tensor<int32, [1]>", "hops", "floor_div(x = audio_length, y = int32(160))");
    p.add("tensor<int32, [1]>", "mel_length", "add(x = hops, y = int32(1))");
    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [1, ?]> audio_signal, tensor<int32, [1]> audio_length", p, "mel, mel_length");
    spec.inputShapes["audio_signal"] = InputShapes{{1, 240000}, {{1, 1}, {1, -1}}, {}};
    return spec;
}

// encoder [1, 1024, ceil(mel / 8)]: per 8 hops, channel 0 the token (1 "soft"
// when every hop lies between 0.05 and 0.15, 2 "loud" when every hop reaches
// 0.15, -1 none), channel 1 its confidence, channel 2 its duration class. A
// frame of loud and quieter hops, as where a loud stretch ends inside it, is
// no word: read as soft, it would stand for the next soft stretch's word,
// which the decoder then drops as a repeat.
BundleSpec encoder() {
    Program p;
    // Seven zeros at the end make the unpadded pooling round up: 1501 hops become 188 frames, not
    // 187.
    auto hopsPerFrame = [&](const std::string& name, const std::string& from) {
        p.add("tensor<fp32, [1, 1, ?]>", name + "_padded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = " + ints({0, 0, 0, 0, 0, 7}) + ", x = " + from + ")");
        p.add("tensor<fp32, [1, 1, ?]>", name,
              "max_pool(ceil_mode = bool(false), kernel_sizes = " + ints({8}) + ", pad_type = string(\"valid\"), strides = " +
                  ints({8}) + ", x = " + name + "_padded)");
    };
    // Pooling offers a maximum; negating before and after turns it into the minimum. In the
    // negated signal the padding zeros are the largest values, so a last frame short of 8 hops has
    // a quietest hop of 0 and gets no word.
    p.add("tensor<fp32, [1, 1, ?]>", "negated", "mul(x = mel, y = fp32(-1))");
    hopsPerFrame("pooled", "negated");
    hopsPerFrame("loudest", "mel");
    p.add("tensor<fp32, [1, 1, ?]>", "quietest", "mul(x = pooled, y = fp32(-1))");
    p.add("tensor<bool, [1, 1, ?]>", "voiced", "greater_equal(x = quietest, y = fp32(0.05))");
    p.add("tensor<bool, [1, 1, ?]>", "nothing_loud", "less(x = loudest, y = fp32(0.15))");
    p.add("tensor<bool, [1, 1, ?]>", "soft_heard", "logical_and(x = voiced, y = nothing_loud)");
    // Cannot hold together with `soft_heard`: here the quietest hop reaches 0.15, while soft needs
    // even the loudest below it.
    p.add("tensor<bool, [1, 1, ?]>", "loud_heard", "greater_equal(x = quietest, y = fp32(0.15))");
    p.add("tensor<fp32, [1, 1, ?]>", "soft", "cast(dtype = string(\"fp32\"), x = soft_heard)");
    p.add("tensor<fp32, [1, 1, ?]>", "loud", "cast(dtype = string(\"fp32\"), x = loud_heard)");
    p.add("tensor<fp32, [1, 1, ?]>", "soft2", "mul(x = soft, y = fp32(2))");
    p.add("tensor<fp32, [1, 1, ?]>", "loud3", "mul(x = loud, y = fp32(3))");
    p.add("tensor<fp32, [1, 1, ?]>", "sum", "add(x = soft2, y = loud3)");
    // code = 2·soft + 3·loud - 1, which gives 1 for soft, 2 for loud and -1 for neither.
    p.add("tensor<fp32, [1, 1, ?]>", "code", "sub(x = sum, y = fp32(1))");
    // Multiplying by 0 makes a zero tensor with as many frames as this input has. The confidence,
    // the duration and the unused channels are built from it, because their length is not known in
    // advance.
    p.add("tensor<fp32, [1, 1, ?]>", "nothing", "mul(x = code, y = fp32(0))");
    p.add("tensor<fp32, [1, 1, ?]>", "confidence", "add(x = nothing, y = fp32(0.9))");
    p.add("tensor<fp32, [1, 1, ?]>", "duration", "add(x = nothing, y = fp32(1))");
    // The 1021 zero channels bring the three in use up to 1024, the width the joint expects.
    p.add("tensor<fp32, [1, 1021, ?]>", "rest", "tile(reps = " + ints({1, 1021, 1}) + ", x = nothing)");
    p.add("tensor<fp32, [1, 1024, ?]>", "encoder",
          "concat(axis = int32(1), interleave = bool(false), values = (code, confidence, duration, rest))");
    // Adding 7 before the floor division rounds up, in step with the padded pooling: 1501 gives
    // 188.
    p.add("tensor<int32, [1]>", "rounded_up", "add(x = mel_length, y = int32(7))");
    p.add("tensor<int32, [1]>", "encoder_length", "floor_div(x = rounded_up, y = int32(8))");
    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [1, 1, ?]> mel, tensor<int32, [1]> mel_length", p, "encoder, encoder_length");
    spec.inputShapes["mel"] = InputShapes{{1, 1, 1501}, {{1, 1}, {1, 1}, {1, -1}}, {}};
    return spec;
}

// The projection carries the token fed; the state passes through.
BundleSpec decoder() {
    Program p;
    p.add("tensor<fp32, [1, 1]>", "fed", "cast(dtype = string(\"fp32\"), x = targets)");
    p.add("tensor<fp32, [1, 1, 1]>", "fed3", "reshape(shape = " + ints({1, 1, 1}) + ", x = fed)");
    // Fills channels 1 to 639 with zeros; the joint reads channel 0 alone.
    p.add("tensor<fp32, [1, 639, 1]>", "rest", "fill(shape = " + ints({1, 639, 1}) + ", value = fp32(0))");
    p.add("tensor<fp32, [1, 640, 1]>", "decoder", "concat(axis = int32(1), interleave = bool(false), values = (fed3, rest))");
    // The outputs need names of their own, so the state is copied through identity. The joint
    // depends on the last token fed, and the state has no influence on the result.
    p.add("tensor<fp32, [2, 1, 640]>", "h_out", "identity(x = h_in)");
    p.add("tensor<fp32, [2, 1, 640]>", "c_out", "identity(x = c_in)");
    BundleSpec spec;
    spec.program = wrap("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, tensor<fp32, [2, 1, 640]> h_in, "
                        "tensor<fp32, [2, 1, 640]> c_in",
                        p, "decoder, h_out, c_out");
    return spec;
}

// Emits the frame's token unless it is none or the token just fed.
BundleSpec joint() {
    Program p;
    const std::string one = "tensor<fp32, [1, 1, 1]>";
    // Cuts one channel out of a single-step tensor; the indices must match the channel order set
    // in encoder() and decoder().
    auto channel = [&](const std::string& name, const std::string& from, int index) {
        p.add(one, name, "slice_by_size(begin = " + ints({0, index, 0}) + ", size = " + ints({1, 1, 1}) + ", x = " + from + ")");
    };
    channel("code", "encoder_step", 0);
    channel("confidence", "encoder_step", 1);
    channel("duration_class", "encoder_step", 2);
    channel("fed", "decoder_step", 0);
    p.add("tensor<bool, [1, 1, 1]>", "voiced", "greater_equal(x = code, y = fp32(0))");
    // A stretch covering many frames gives its word once: after token 1 has been fed, later frames
    // with code 1 count as repeats and yield the blank. A change from soft to loud emits again,
    // since 2 differs from 1.
    p.add("tensor<bool, [1, 1, 1]>", "fresh", "not_equal(x = code, y = fed)");
    p.add("tensor<bool, [1, 1, 1]>", "emits", "logical_and(x = voiced, y = fresh)");
    p.add(one, "blank", "fill(shape = " + ints({1, 1, 1}) + ", value = fp32(" + std::to_string(blankId) + "))");
    p.add(one, "certain", "fill(shape = " + ints({1, 1, 1}) + ", value = fp32(1))");
    p.add(one, "token", "select(a = code, b = blank, cond = emits)");
    p.add("tensor<int32, [1, 1, 1]>", "token_id", "cast(dtype = string(\"int32\"), x = token)");
    // A blank reports probability 1 and, below, duration class 1, instead of the frame's own
    // values.
    p.add(one, "token_prob", "select(a = confidence, b = certain, cond = emits)");
    p.add(one, "frames", "select(a = duration_class, b = certain, cond = emits)");
    p.add("tensor<int32, [1, 1, 1]>", "duration", "cast(dtype = string(\"int32\"), x = frames)");
    BundleSpec spec;
    spec.program = wrap("tensor<fp32, [1, 1024, 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step", p,
                        "token_id, token_prob, duration");
    return spec;
}

// ---- FLAC ----

class BitWriter {
public:
    // Writes the highest bit first. A byte reaches `bytes` once its 8 bits are in, so whoever
    // reads `bytes` must have ended on a byte boundary; leftover bits would be missing.
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                bytes.push_back(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    std::vector<std::uint8_t> bytes;

private:
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

// The FLAC frame header checksum: polynomial x^8 + x^2 + x + 1, starting from 0, highest bit
// first.
std::uint8_t crc8(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t crc = 0;
    for (auto byte : bytes) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// The checksum at the end of a FLAC frame, with polynomial 0x8005 and a start of 0. Each byte
// enters at the top of the register.
std::uint16_t crc16(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0;
    for (auto byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// The frame number in FLAC's UTF-8-like coding (numbers below 2^16 here).
void frameNumber(BitWriter& out, std::uint32_t n) {
    // Numbers below 128 take one byte, below 2048 two and otherwise three: 200 becomes C3 88. With
    // blocks of 4096 samples, the three-byte form lasts for 2^28 samples.
    if (n < 0x80) {
        out.bits(n, 8);
    } else if (n < 0x800) {
        out.bits(0xC0 | (n >> 6), 8);
        out.bits(0x80 | (n & 0x3F), 8);
    } else {
        out.bits(0xE0 | (n >> 12), 8);
        out.bits(0x80 | ((n >> 6) & 0x3F), 8);
        out.bits(0x80 | (n & 0x3F), 8);
    }
}

std::int16_t pcm16(float value) {
    // Clamps before narrowing, so samples beyond full scale saturate instead of wrapping: 1.5
    // becomes 32767. Full scale is 32767 on both sides, so -1.0 becomes -32767.
    return static_cast<std::int16_t>(std::clamp(std::lround(double(value) * 32767.0), -32768L, 32767L));
}

}  // namespace

std::vector<float> recording(const std::vector<Stretch>& stretches, double seconds, int rate, double noise) {
    std::vector<float> samples(static_cast<std::size_t>(std::llround(seconds * rate)));
    // The fixed seed makes repeated calls with the same arguments give the same noise, so test
    // results do not vary between runs.
    std::minstd_rand random(20240917);
    std::uniform_real_distribution<double> floor(-noise, noise);
    for (float& sample : samples) sample = static_cast<float>(floor(random));
    for (const auto& stretch : stretches) {
        const auto first = static_cast<std::size_t>(std::llround(stretch.start * rate));
        // A stretch running past the recording is cut at its end, and one that starts beyond it
        // adds nothing.
        const auto end = std::min(samples.size(), static_cast<std::size_t>(std::llround(stretch.end * rate)));
        // Adds to what is there, so overlapping stretches mix. The phase counts from the start of
        // the recording, not of the stretch, so two adjoining stretches of one tone join without a
        // jump.
        for (std::size_t i = first; i < end; ++i)
            samples[i] += static_cast<float>(stretch.voice.amplitude *
                                             std::sin(2 * std::numbers::pi * stretch.voice.frequency * double(i) / rate));
    }
    return samples;
}

void writeStereoWav(const fs::path& file, const std::vector<float>& samples, int rate) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Writes the host's own byte order, which matches WAV's little-endian fields only on a
    // little-endian machine.
    auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto frames = static_cast<std::uint32_t>(samples.size());
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 4 bytes
    // per frame. 16000 frames give 64036.
    put32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    put32(16);
    // Format 1 is plain PCM, followed by the channel count.
    put16(1);
    put16(2);
    put32(static_cast<std::uint32_t>(rate));
    // Bytes per second; a frame is two channels of two bytes, hence the factor 4 here and the
    // block size of 4 below.
    put32(static_cast<std::uint32_t>(rate) * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(frames * 4);
    for (float sample : samples) {
        // The cast to unsigned keeps the two's complement bits, which is what the file stores.
        const auto value = static_cast<std::uint16_t>(pcm16(sample));
        put16(value);
        put16(value);
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeStereoFlac(const fs::path& file, const std::vector<float>& samples, int rate) {
    constexpr std::size_t block = 4096;
    BitWriter out;
    for (char c : std::string("fLaC")) out.bits(static_cast<std::uint8_t>(c), 8);
    out.bits(1, 1);   // the last metadata block
    out.bits(0, 7);   // STREAMINFO
    // The length of the block in bytes: the fields down to the sample count take 144 bits, or 18
    // bytes, and the signature 16 more.
    out.bits(34, 24);
    // Smallest and largest block size are equal, as fits a stream of fixed blocks; the last block
    // may still be shorter.
    out.bits(block, 16);
    out.bits(block, 16);
    // Zero in the smallest and largest frame size means unknown in FLAC, so the frames need not be
    // built before the header.
    out.bits(0, 24);
    out.bits(0, 24);
    out.bits(static_cast<std::uint64_t>(rate), 20);
    // FLAC stores the channel count and the sample width less one, so 1 stands for two channels
    // and 15 for 16 bits.
    out.bits(1, 3);   // two channels
    out.bits(15, 5);  // 16 bits
    out.bits(samples.size(), 36);
    for (int i = 0; i < 16; ++i) out.bits(0, 8);  // no MD5 signature

    std::vector<std::uint8_t> bytes = out.bytes;
    for (std::size_t first = 0, number = 0; first < samples.size(); first += block, ++number) {
        // The last frame takes what is left: 10000 samples split into 4096, 4096 and 1808.
        const std::size_t count = std::min(block, samples.size() - first);
        BitWriter frame;
        frame.bits(0x3FFE, 14);  // sync
        frame.bits(0, 1);
        frame.bits(0, 1);        // fixed block size
        frame.bits(7, 4);        // block size follows as 16 bits
        frame.bits(0, 4);        // rate from STREAMINFO
        frame.bits(1, 4);        // left, right
        frame.bits(4, 3);        // 16 bits per sample
        frame.bits(0, 1);
        frameNumber(frame, static_cast<std::uint32_t>(number));
        // The block size is stored less one: a full block writes 4095.
        frame.bits(count - 1, 16);
        // The header fields up to here fill whole bytes, so `frame.bytes` holds the complete
        // header when the checksum is taken. It must be taken before anything else is added.
        frame.bits(crc8(frame.bytes), 8);
        for (int channel = 0; channel < 2; ++channel) {
            // A zero bit, the six-bit type and the flag for wasted bits form one byte, and the
            // samples follow in whole bytes. The frame therefore ends on a byte boundary without
            // padding.
            frame.bits(0, 1);
            frame.bits(1, 6);    // verbatim
            frame.bits(0, 1);
            for (std::size_t i = 0; i < count; ++i) frame.bits(static_cast<std::uint16_t>(pcm16(samples[first + i])), 16);
        }
        // Covers the whole frame so far, the header with its CRC-8 included, so it has to come
        // last.
        frame.bits(crc16(frame.bytes), 16);
        bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    }
    std::ofstream file_(file, std::ios::binary | std::ios::trunc);
    file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file_) throw std::runtime_error("cannot write " + file.string());
}

void writeRecogniser(const fs::path& folder) {
    namespace names = velora::ModelNames::ASR;
    fs::create_directories(folder);
    // The four programs hand tensors to one another by shape and channel order, so a change to one
    // usually needs the matching change in the next.
    coreml::testing::writeBundle(folder / names::preprocessorFile, preprocessor());
    coreml::testing::writeBundle(folder / names::encoderFile, encoder());
    coreml::testing::writeBundle(folder / names::decoderFile, decoder());
    coreml::testing::writeBundle(folder / names::jointV3File, joint());
    // Every id below the blank needs a piece; only the two words are ever emitted.
    std::string vocabulary = "[\"<unk>\", \"\u2581" + std::string(softWord) + "\", \"\u2581" + loudWord + "\"";
    // A piece's place in the array is its id. Three are already listed, so the fillers run from 3
    // to 8191 and the list ends at 8192 pieces, just below the blank.
    for (int id = 3; id < blankId; ++id) vocabulary += ", \"\u2581unused" + std::to_string(id) + "\"";
    writeText(folder / names::vocabularyFile, vocabulary + "]");
}

void writeOfflineDiarizer(const fs::path& folder) {
    namespace names = velora::ModelNames::OfflineDiarizer;
    fs::create_directories(folder);
    coreml::testing::writeBundle(folder / names::segmentationFile, segmentation());
    coreml::testing::writeBundle(folder / names::fbankFile, fbank());
    coreml::testing::writeBundle(folder / names::embeddingFile, embedding());
    coreml::testing::writeBundle(folder / names::pldaRhoFile, pldaRho());
    // One value per rho dimension, 128 in all, so it must keep the width of pldaRho()'s output.
    const std::vector<float> psi(128, 1.0f);
    std::string raw(psi.size() * 4, '\0');
    // Copies the floats in host byte order. The 512 bytes are then encoded as 684 base64
    // characters, since binary data cannot stand in JSON directly.
    std::memcpy(raw.data(), psi.data(), raw.size());
    writeText(folder / names::pldaParameters,
              R"({"tensors":{"psi":{"data_base64":")" + base64(raw) + R"(","shape":[128]}}})");
}

}  // namespace testsupport::speech_bundles
