// Writes the seed corpus of every fuzz target from the tests' own helpers
// (bundle writer, WAV writer, the records' JSON), and the smallest inputs that
// showed each fault fuzzing found, into <corpus>/<target>/. Run by
// `scripts/fuzz --seeds`; the files are kept in the repository.
#include "platform/audio/TestAudio.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/ASRResult.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using coreml::testing::BundleSpec;
using coreml::testing::WeightArray;

namespace {

fs::path corpus;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = corpus / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::string bytesOf(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <typename T>
std::string raw(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

BundleSpec linearSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x) {
            tensor<fp32, [3, 4]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [1, 3]> y = linear(x = x, weight = w)[name = string("lin")];
            tensor<fp32, [1, 3]> r = relu(x = y)[name = string("r")];
        } -> (r);
}
)";
    spec.weights = {{"w", WeightArray::fp32({3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}};
    spec.author = "fuzz seed";
    spec.userMetadata = {{"sample_rate", "16000"}};
    return spec;
}

BundleSpec statefulSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.0)
{
    func main<ios17>(tensor<fp32, [1, 3, ?]> mel, tensor<int32, [1]> length) {
            tensor<fp16, [3]> w = const()[name = tensor<string, []>("w"), val = @w(w)];
            tensor<int8, [2, 2]> q = const()[name = tensor<string, []>("q"), val = @w(q)];
            tensor<string, []> to16 = const()[name = tensor<string, []>("to16"), val = tensor<string, []>("fp16")];
            tensor<fp16, [1, 3, ?]> mel16 = cast(dtype = to16, x = mel)[name = tensor<string, []>("cast_in")];
            tensor<fp16, [1, 3, ?]> scaled = mul(x = mel16, y = w)[name = tensor<string, []>("scale")];
            tensor<int32, [1]> doubled = add(x = length, y = length)[name = tensor<string, []>("len2")];
        } -> (scaled, doubled);
}
)";
    spec.weights = {{"w", WeightArray::fp16({3}, {0.5f, 1.0f, 2.0f})}, {"q", WeightArray::int8({2, 2}, {-1, 2, -3, 4})}};
    spec.inputShapes["mel"] = {{1, 3, 10}, {{1, 1}, {3, 3}, {1, 100}}, {}};
    return spec;
}

// A program of the parser tests' shapes: states, several outputs, every number spelling.
const char* kRichProgram = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3402.4.1"}})]
{
    func main<ios18>(tensor<fp16, [1, 1, 64]> x, state<tensor<fp16, [1, 4, 64]>> cache) {
            tensor<fp16, [1, 4, 64]> old = read_state(input = cache)[name = string("read_cache")];
            int32 ax = const()[name = string("ax"), val = int32(1)];
            bool no_il = const()[name = string("no_il"), val = bool(false)];
            tensor<fp16, [1, 5, 64]> joined = concat(axis = ax, interleave = no_il, values = (old, x))[name = string("joined")];
            tensor<fp16, [1, 2, 64]> a, tensor<fp16, [1, 3, 64]> b = split(axis = ax, split_sizes = tensor<int32, [2]>([2, 3]), x = joined)[name = string("s")];
            write_state(data = a, input = cache)[name = string("w")];
            tensor<fp32, [5]> c = const()[name = "c", val = tensor<fp32, [5]>([0x1.4p+3, -0x1p-1, 1.5, -2e-3, inf])];
        } -> (b);
}
)";

void milProgram() {
    put("mil_program", "seed-linear", coreml::testing::resolveProgram(linearSpec()));
    put("mil_program", "seed-described", coreml::testing::resolveProgram(statefulSpec()));
    put("mil_program", "seed-states-and-numbers", kRichProgram);
    // A type word with nothing after it once sent the parser round in circles.
    put("mil_program", "regression-type-word-alone", "program(1.)[n=bool");
    const std::string head = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2]> x) {\n";
    const std::string tail = "\n        } -> (x);\n}\n";
    put("mil_program", "regression-deep-binding",
        head + "tensor<fp32, [2]> y = concat(values = " + repeat("(", 10000) + "x" + repeat(")", 10000) + ");" + tail);
    put("mil_program", "regression-deep-type",
        head + repeat("tuple<", 10000) + "fp32" + repeat(">", 10000) + " y = relu(x = x);" + tail);
    put("mil_program", "regression-deep-literal",
        head + "tensor<fp32, [2]> y = const()[val = " + repeat("[", 10000) + "1" + repeat("]", 10000) + "];" + tail);
    put("mil_program", "regression-shape-overflow",
        head + "tensor<fp32, [4294967296, 4294967296]> c = const()[name = string(\"c\"), val = tensor<fp32, [4294967296, 4294967296]>([1])];" + tail);
}

std::string blobQuery(uint8_t typeIndex, std::vector<int64_t> shape, uint16_t recordSlot) {
    std::string query = raw(typeIndex) + raw(static_cast<uint8_t>(shape.size()));
    for (int64_t d : shape) query += raw(d);
    return query + raw(recordSlot);
}

void weightBlob() {
    const auto file = coreml::testing::weightFileBytes(
        {{"w", WeightArray::fp32({3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
         {"h", WeightArray::fp16({2}, {0.5f, -2.0f})},
         {"p", WeightArray::subByte(coreml::mil::DType::uint3, {5}, {1, 7, 0, 3, 5})}});
    // Type indices follow the fuzz target's table: 1 fp32, 0 fp16, 11 uint3.
    put("weight_blob", "seed-fp32", blobQuery(1, {3, 4}, 1) + bytesOf(file));
    put("weight_blob", "seed-fp16", blobQuery(0, {2}, 3) + bytesOf(file));
    put("weight_blob", "seed-uint3", blobQuery(11, {5}, 4) + bytesOf(file));
    // 2^32 × 2^32 elements once multiplied to 0 and passed for an empty record.
    const auto empty = coreml::testing::weightFileBytes({{"e", WeightArray::fp32({0}, {})}});
    put("weight_blob", "regression-count-overflow", blobQuery(1, {int64_t{1} << 32, int64_t{1} << 32}, 1) + bytesOf(empty));
}

void bundle() {
    for (const auto& [name, spec] : {std::pair{"seed-linear", linearSpec()}, std::pair{"seed-described", statefulSpec()}}) {
        put("bundle", name,
            coreml::testing::generatedMetadata(spec) + "\n%%%%\n" + coreml::testing::resolveProgram(spec) + "\n%%%%\n" +
                bytesOf(coreml::testing::weightFileBytes(spec.weights)));
        put("metadata_json", name, coreml::testing::generatedMetadata(spec));
    }
}

void metadataJson() {
    put("metadata_json", "seed-multifunction", R"([{"modelType": {"name": "MLModelType_mlProgram"}, "versionString": "7",
  "functions": [{"name": "main", "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32",
  "shape": "[1, 4]", "hasShapeFlexibility": "1", "enumeratedShapes": "[[1, 4], [2, 4]]"}]}],
  "defaultFunctionName": "main", "userDefinedMetadata": {"a": "1", "b": [1, {"c": null}]}}])");
    put("metadata_json", "regression-deep-user-metadata",
        R"([{"userDefinedMetadata": {"deep": )" + repeat("[", 100000) + repeat("]", 100000) + "}}]");
    put("metadata_json", "regression-shape-overflow",
        R"([{"inputSchema": [{"name": "x", "shape": "[4294967296, 4294967296]"}]}])");
}

void vocabulary() {
    put("vocabulary", "seed-array", R"(["<unk>", "▁the", "▁a", "s", "<blank>"])");
    put("vocabulary", "seed-object", R"({"0": "<unk>", "1": "▁the", "+2": "s", "-3": "x", "0004": "y", "bad": "z"})");
}

void resultJson() {
    velora::ASRResult result;
    result.text = "hello world";
    result.confidence = 0.9f;
    result.duration = 1.5;
    result.processingTime = 0.25;
    result.tokenTimings = std::vector<velora::TokenTiming>{{"▁hello", 42, 0.0, 0.4, 0.95f}, {"▁world", 7, 0.4, 0.9, 0.8f}};
    velora::ASRPerformanceMetrics metrics{0.01, 0.1, 0.05, 0.2, 7.5f, 120.0f, 33.0f};
    result.performanceMetrics = metrics;
    result.ctcDetectedTerms = std::vector<std::string>{"Velora"};
    put("result_json", "seed-result", nlohmann::ordered_json(result).dump());
    put("result_json", "seed-metrics", nlohmann::ordered_json(metrics).dump());
    put("result_json", "seed-token", nlohmann::ordered_json(result.tokenTimings->front()).dump());
    put("result_json", "seed-word", nlohmann::ordered_json(velora::WordTiming{"hello", 0.0, 0.4}).dump());
}

void httpHeaders() {
    put("http_headers", "seed-answer",
        "Content-Type: application/json\nETag: \"abc123\"\nRetry-After: 120\n"
        "Link: <https://hub.example/api/models?cursor=2>; rel=\"next\", <https://hub.example/api/models>; rel=\"first\"\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\n[{\"path\": \"config.json\"}]");
    put("http_headers", "seed-html", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\nETag: W/\"weak\"\n<!DOCTYPE html><html></html>");
    // Dates the nanosecond clock cannot hold once wrapped into other moments.
    put("http_headers", "regression-date-9999", "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT");
    put("http_headers", "regression-date-1000", "Retry-After: Wed, 01 Jan 1000 00:00:00 GMT");
    put("http_headers", "regression-date-1678", "Retry-After: Sat, 01 Jan 1678 00:00:00 GMT");
}

void audioFile() {
    const auto tone = testaudio::sine(440, 16000, 1600);
    put("audio_file", "seed-mono16k.wav", bytesOf(testaudio::wavBytes({tone}, 16000)));
    const auto tone44 = testaudio::sine(440, 44100, 441);
    put("audio_file", "seed-stereo44k-float.wav",
        bytesOf(testaudio::wavBytes({tone44, tone44}, 44100, testaudio::WavEncoding::float32)));
    // A 45-byte header claiming 603,996,032 Hz, and 6.4 KB claiming 1 Hz.
    put("audio_file", "regression-rate-603996032.wav", bytesOf(testaudio::wavBytes({std::vector<float>{}}, 603996032)) + std::string(1, '\0'));
    put("audio_file", "regression-rate-1.wav", bytesOf(testaudio::wavBytes({testaudio::sine(0.1, 1, 3200)}, 1)));
}

std::string melQuery(uint32_t rate, uint32_t mels, uint32_t fft, uint32_t hop, uint32_t win, int64_t padTo,
                     uint8_t flags, int64_t expected) {
    // The target maps each 32-bit value v to lo + v % (hi - lo + 1).
    return raw(rate - 1) + raw(mels) + raw(fft - 1) + raw(hop - 1) + raw(win) + raw(0.97f) + raw(padTo) +
           raw(5.960464477539063e-08f) + raw(flags) + raw(expected);
}

void melFrontEnd() {
    std::string samples;
    for (float v : testaudio::sine(440, 16000, 1600)) samples += raw(v);
    put("mel_frontend", "seed-flat", melQuery(16000, 80, 512, 160, 400, 16, 0, 0) + samples);
    put("mel_frontend", "seed-transposed", melQuery(16000, 128, 512, 160, 400, 1, 8 | 64 | 1, 20) + samples);
    put("mel_frontend", "seed-prepadded", melQuery(16000, 40, 400, 160, 400, 1, 8 | 2 | 4, 0) + samples);
    put("mel_frontend", "seed-compute", melQuery(16000, 64, 256, 128, 256, 1, 16, 0) + samples);
    // Output sizes that once wrapped around.
    put("mel_frontend", "regression-padto-2^62", melQuery(16000, 80, 512, 160, 400, int64_t{1} << 62, 0, 0) + samples);
    put("mel_frontend", "regression-expected-2^62",
        melQuery(16000, 80, 512, 160, 400, 1, 8 | 64, (int64_t{1} << 62) + 1) + samples);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    corpus = argv[1];
    milProgram();
    weightBlob();
    bundle();
    metadataJson();
    vocabulary();
    resultJson();
    httpHeaders();
    audioFile();
    melFrontEnd();
    return 0;
}
