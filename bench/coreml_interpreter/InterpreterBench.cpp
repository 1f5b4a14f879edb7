// Speed of the ML-program interpreter: large products and convolutions against
// the same BLAS calls made directly (ratio = direct time / interpreter time),
// the fixed cost of one prediction, and the load of a 100 MB float16 bundle.
#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using coreml::MLDictionaryFeatureProvider;
using coreml::MLFeatureValue;
using coreml::MLModel;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::testing::BundleSpec;
using coreml::testing::TemporaryFolder;
using coreml::testing::WeightArray;
using benchsupport::seconds;
using Clock = std::chrono::steady_clock;

// Uniform values in [-1, 1). The same seed gives the same data on every run, and callers pass
// different seeds so that weights and inputs differ.
std::vector<float> randomValues(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(generator);
    return v;
}

// The shape must have room for all the values, since the copy is bounded by the vector and not by
// the array.
std::shared_ptr<MLMultiArray> arrayOf(std::vector<int64_t> shape, const std::vector<float>& values) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), a->data<float>());
    return a;
}

// Runs `direct` and `interpreted` alternately each iteration and reports both times and their ratio.
template <typename Direct, typename Interpreted>
void compare(benchmark::State& state, Direct direct, Interpreted interpreted) {
    // Both sums run over all iterations. Alternating the two sides inside one loop exposes them to
    // the same clock speed and machine load.
    double directTime = 0;
    double interpretedTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        direct();
        auto t1 = Clock::now();
        interpreted();
        auto t2 = Clock::now();
        // t1 ends the first interval and starts the second, so no time between the two calls goes
        // uncounted.
        directTime += seconds(t1 - t0);
        interpretedTime += seconds(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["direct_ms"] = directTime / n * 1e3;
    state.counters["interpreter_ms"] = interpretedTime / n * 1e3;
    // A ratio of totals, not a mean of ratios. With 8 ms direct and 10 ms interpreted it is 0.8;
    // above 1 the interpreter is the faster side.
    state.counters["ratio"] = directTime / interpretedTime;
}

void BM_Linear188x1024x1024(benchmark::State& state) {
    // Holds OpenBLAS to one thread, so the direct time does not depend on the number of cores.
    openblas_set_num_threads(1);
    constexpr int T = 188, D = 1024;
    // Declared before the model and therefore destroyed after it, so the folder object outlives
    // the model loaded from it.
    TemporaryFolder dir;
    const std::vector<float> w = randomValues(size_t(D) * D, 1);
    const std::vector<float> b = randomValues(D, 2);
    const std::vector<float> x = randomValues(size_t(T) * D, 3);
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 188, 1024]> x) {
            tensor<fp32, [1024, 1024]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [1024]> b = const()[name = string("b"), val = @w(b)];
            tensor<fp32, [1, 188, 1024]> y = linear(x = x, weight = w, bias = b)[name = string("lin")];
        } -> (y);
}
)";
    // The keys must match the @w(...) names in the program text, and the shapes must match the
    // types declared there.
    spec.weights = {{"w", WeightArray::fp32({D, D}, w)}, {"b", WeightArray::fp32({D}, b)}};
    auto model = MLModel::load(coreml::testing::writeBundle(dir.path() / "Linear.mlmodelc", spec), {});
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(arrayOf({1, T, D}, x))}});
    std::vector<float> y(size_t(T) * D);
    compare(
        state,
        [&] {
            // Every output row starts as the bias, and the product below adds to it because its
            // beta is 1. Without this refill each iteration would add to the previous result.
            for (int t = 0; t < T; ++t) std::copy(b.begin(), b.end(), y.begin() + size_t(t) * D);
            // The weight is stored as [outputs, inputs], so it is transposed to give y = x·wᵀ + b.
            // Both sides are 1024, so a missing transpose would still run but compute something
            // else.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, T, D, D, 1.0f, x.data(), D, w.data(), D, 1.0f, y.data(), D);
            benchmark::DoNotOptimize(y.data());
        },
        [&] { benchmark::DoNotOptimize(model->prediction(inputs)); });
}
BENCHMARK(BM_Linear188x1024x1024)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Conv1d256x256k3x1000(benchmark::State& state) {
    openblas_set_num_threads(1);
    constexpr int C = 256, K = 3, T = 1000;
    TemporaryFolder dir;
    const std::vector<float> w = randomValues(size_t(C) * C * K, 4);
    const std::vector<float> x = randomValues(size_t(C) * T, 5);
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 256, 1000]> x) {
            tensor<fp32, [256, 256, 3]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [1, 256, 1000]> y = conv(x = x, weight = w, pad_type = string("custom"), pad = tensor<int32, [2]>([1, 1]), strides = tensor<int32, [1]>([1]), dilations = tensor<int32, [1]>([1]), groups = int32(1))[name = string("conv")];
        } -> (y);
}
)";
    spec.weights = {{"w", WeightArray::fp32({C, C, K}, w)}};
    auto model = MLModel::load(coreml::testing::writeBundle(dir.path() / "Conv.mlmodelc", spec), {});
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(arrayOf({1, C, T}, x))}});
    // Holds the unfolded input: C * K = 768 rows, one for each pair of input channel and kernel
    // tap, by T = 1000 columns.
    std::vector<float> cols(size_t(C) * K * T);
    std::vector<float> y(size_t(C) * T);
    compare(
        state,
        [&] {
            for (int c = 0; c < C; ++c) {
                for (int k = 0; k < K; ++k) {
                    // Row c * K + k follows the memory order of the [C, C, K] weight, so each
                    // output channel's weights line up with these rows and the convolution becomes
                    // one matrix product.
                    float* row = &cols[(size_t(c) * K + k) * T];
                    for (int t = 0; t < T; ++t) {
                        // The 1 is the left padding. At t = 0, k = 0 the source is -1, and at t =
                        // 999, k = 2 it is 1000; both fall outside the input and read as zero, as
                        // the padding in the program asks.
                        const int s = t + k - 1;
                        row[t] = s >= 0 && s < T ? x[size_t(c) * T + s] : 0.0f;
                    }
                }
            }
            // Beta is 0, so what the last iteration left in y is ignored. The unfolding above is
            // part of the direct time.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, C, T, C * K, 1.0f, w.data(), C * K, cols.data(), T, 0.0f, y.data(), T);
            benchmark::DoNotOptimize(y.data());
        },
        [&] { benchmark::DoNotOptimize(model->prediction(inputs)); });
}
BENCHMARK(BM_Conv1d256x256k3x1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Three chained operations on eight values need next to no arithmetic, so the time is almost
// wholly the cost of setting up and running a prediction.
void BM_ThreeOpPredictionOverhead(benchmark::State& state) {
    TemporaryFolder dir;
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 8]> x, tensor<fp32, [1, 8]> y) {
            tensor<fp32, [1, 8]> s = add(x = x, y = y)[name = string("add")];
            tensor<fp32, [1, 8]> m = mul(x = s, y = x)[name = string("mul")];
            tensor<fp32, [1, 8]> r = relu(x = m)[name = string("relu")];
        } -> (r);
}
)";
    auto model = MLModel::load(coreml::testing::writeBundle(dir.path() / "Small.mlmodelc", spec), {});
    const MLDictionaryFeatureProvider inputs({{"x", MLFeatureValue(arrayOf({1, 8}, randomValues(8, 6)))},
                                              {"y", MLFeatureValue(arrayOf({1, 8}, randomValues(8, 7)))}});
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs));
}
BENCHMARK(BM_ThreeOpPredictionOverhead)->Unit(benchmark::kMicrosecond);

int64_t residentBytes() { return benchsupport::processStatusKiB("VmRSS") * 1024; }

// 50 float16 matrices of 1024 × 1024 (100 MiB) chained by linear ops, written
// straight to disk so the writer's own buffers stay small.
fs::path writeLargeBundle(const fs::path& bundle, int64_t& fp16Bytes) {
    // 50 × 1024 × 1024 values × 2 bytes = 104857600 bytes. The sizes are also spelled out in the
    // program text below, so a change to D must be made there too.
    constexpr int kLayers = 50, D = 1024;
    fs::create_directories(bundle / "weights");
    std::string program = "program(1.3)\n{\n    func main<ios18>(tensor<fp16, [1, 1024]> x) {\n";
    std::ofstream blob(bundle / "weights" / "weight.bin", std::ios::binary);
    std::vector<uint8_t> header(64, 0);
    // The layer count is stored in a single byte, so this holds only up to 255 layers.
    header[0] = kLayers;
    header[4] = 2;
    blob.write(reinterpret_cast<const char*>(header.data()), 64);
    // Position of the next record in the file; the first one follows the 64-byte header.
    uint64_t offset = 64;
    std::string previous = "x";
    fp16Bytes = 0;
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::vector<float> values = randomValues(size_t(D) * D, 100 + layer);
        const std::vector<uint8_t> data = WeightArray::fp16({D, D}, values).encodedData();
        std::vector<uint8_t> record(64, 0);
        // Writes the lowest n bytes of v in little-endian order: 0xDEADBEEF is stored as EF BE AD
        // DE.
        auto put = [&](size_t at, uint64_t v, int n) {
            for (int i = 0; i < n; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, 0xDEADBEEF, 4);
        put(4, 1, 4);
        put(8, data.size(), 8);
        // The data follows its own 64-byte record, so the first layer has its record at 64 and its
        // data at 128.
        put(16, offset + 64, 8);
        blob.write(reinterpret_cast<const char*>(record.data()), 64);
        blob.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        const std::string name = "w" + std::to_string(layer);
        const std::string out = "h" + std::to_string(layer);
        // BLOBFILE is given the offset of the record, not of the data; the record then leads to
        // the data.
        program += "            tensor<fp16, [1024, 1024]> " + name + " = const()[name = string(\"" + name +
                   "\"), val = tensor<fp16, [1024, 1024]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
                   std::to_string(offset) + ")))];\n";
        program += "            tensor<fp16, [1, 1024]> " + out + " = linear(x = " + previous + ", weight = " + name +
                   ")[name = string(\"" + out + "\")];\n";
        // Feeds this layer's output to the next one, so every weight is needed for the final
        // result.
        previous = out;
        // Must advance by exactly what was written. After the first layer it is 64 + 64 + 2097152
        // = 2097280, still a multiple of 64, so no filler is needed between records.
        offset += 64 + data.size();
        fp16Bytes += static_cast<int64_t>(data.size());
    }
    program += "        } -> (" + previous + ");\n}\n";
    BundleSpec spec;
    spec.program = program;
    std::ofstream(bundle / "model.mil") << program;
    std::ofstream(bundle / "metadata.json") << coreml::testing::generatedMetadata(spec);
    // The length is passed explicitly because the bytes include zeros; without it the string would
    // end at the first one.
    std::ofstream(bundle / "coremldata.bin") << std::string("\xF6\x01\0\0\x09\0\0\0", 8);
    return bundle;
}

void BM_LoadFp16Bundle100MB(benchmark::State& state) {
    TemporaryFolder dir;
    int64_t fp16Bytes = 0;
    // Written once before the loop, so generating the weights is not part of the load time.
    const fs::path bundle = writeLargeBundle(dir.path() / "Large.mlmodelc", fp16Bytes);
    double ratio = 0;
    for (auto _ : state) {
        // Gives freed heap pages back to the system first. Otherwise the load could reuse pages
        // that are already resident, and the growth measured below would be too small.
        malloc_trim(0);
        const int64_t before = residentBytes();
        auto model = MLModel::load(bundle, {});
        // Reading the memory figure and destroying the model are kept out of the load time.
        state.PauseTiming();
        // Growth relative to the weights on disk: 1.0 means about 100 MiB more resident memory for
        // 100 MiB of float16 data. The counter shows the last iteration's value.
        ratio = static_cast<double>(residentBytes() - before) / static_cast<double>(fp16Bytes);
        // The model must be gone before the trim, or its memory would still count in the next
        // iteration's starting figure.
        model.reset();
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["fp16_MiB"] = static_cast<double>(fp16Bytes) / (1 << 20);
    state.counters["resident_over_fp16"] = ratio;
}
// A fixed count, because each iteration loads 100 MiB.
BENCHMARK(BM_LoadFp16Bundle100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
