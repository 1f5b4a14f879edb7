// One 15-second window through a FastConformer encoder the size of the 0.6B
// recogniser (8x depthwise-striding subsampling of 128 mel bins to d = 1024,
// 24 blocks of half-step feed-forward 4096, 8-head self-attention and a conv
// module with GLU, depthwise k = 9, batch norm and SiLU), random fp32 weights.
//
// Figures, each on one thread and on every core the process may use:
//   - ms per window, the achieved GFLOP/s (multiply-adds of the products and
//     convolutions counted twice) and its ratio to cblas_sgemm of 2048^3 on
//     the same number of threads, measured in the same run;
//   - the model's load time, and the peak resident memory of the process.
// The bundle (2.3 GB) is written once into a cache folder and reused:
// $TAMO_BENCH_CACHE, else $XDG_CACHE_HOME/tamo-bench, else ~/.cache/tamo-bench.
#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/mil/ThreadPool.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::seconds;

constexpr int kMel = 128, kFrames = 1501, kWidth = 1024, kFeedForward = 4096, kHeads = 8, kBlocks = 24;
constexpr int kSubChannels = 256, kKernel = 9;
constexpr double kWindowSeconds = 15.0;
constexpr const char* kBundleName = "FastConformerEncoder-v1.mlmodelc";

// Cheap deterministic uniform values in [-scale, scale].
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::vector<float> values(size_t n, float scale) {
        std::vector<float> v(n);
        for (float& x : v) {
            state_ ^= state_ << 13, state_ ^= state_ >> 7, state_ ^= state_ << 17;
            x = scale * (static_cast<float>(state_ >> 40) / static_cast<float>(1ull << 23) - 1.0f);
        }
        return v;
    }

private:
    uint64_t state_;
};

std::string dimsText(const std::vector<int64_t>& shape) {
    std::string s;
    for (int64_t d : shape) s += (s.empty() ? "" : ", ") + std::to_string(d);
    return s;
}

std::string type(const std::vector<int64_t>& shape) { return "tensor<fp32, [" + dimsText(shape) + "]>"; }

std::string ints(const std::vector<int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>([" + dimsText(values) + "])";
}

// Writes the program and streams the weight file array by array, so the
// writer never holds more than one weight array.
class EncoderWriter {
public:
    explicit EncoderWriter(const fs::path& bundle) : bundle_(bundle), noise_(7) {
        fs::create_directories(bundle / "weights");
        blob_.open(bundle / "weights" / "weight.bin", std::ios::binary);
        blob_.write(std::string(64, '\0').data(), 64);
    }

    double write() {
        program_ = "program(1.3)\n{\n    func main<ios18>(";
        program_ += type({1, kMel, kFrames});
        program_ += " mel) {\n";
        std::string x = subsampling();
        for (int b = 0; b < kBlocks; ++b) x = block(x, "b" + std::to_string(b) + "_");
        x = layerNorm(x, "final_ln");
        program_ += "        } -> (" + x + ");\n}\n";
        finish();
        return flops_;
    }

    static constexpr int64_t kTime = 188;   // frames after 8x subsampling of 1501

private:
    std::string subsampling() {
        line(type({1, kFrames, kMel}) + " mel_t = transpose(perm = " + ints({0, 2, 1}) + ", x = mel)[name = string(\"mel_t\")];");
        line(type({1, 1, kFrames, kMel}) + " mel4 = reshape(shape = " + ints({1, 1, kFrames, kMel}) + ", x = mel_t)[name = string(\"mel4\")];");
        std::string x = conv2d("mel4", "sub0", 1, kSubChannels, 1, {1, 1, kFrames, kMel}, true);
        int64_t t = (kFrames + 1) / 2, f = kMel / 2;
        for (int stage = 1; stage <= 2; ++stage) {
            const std::string p = "sub" + std::to_string(stage);
            x = conv2d(x, p + "_dw", kSubChannels, kSubChannels, kSubChannels, {1, kSubChannels, t, f}, false);
            t = (t + 1) / 2, f /= 2;
            x = pointwise2d(x, p + "_pw", {1, kSubChannels, t, f});
        }
        line(type({1, t, kSubChannels, f}) + " sub_t = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + x + ")[name = string(\"sub_t\")];");
        line(type({1, t, kSubChannels * f}) + " sub_flat = reshape(shape = " + ints({1, t, kSubChannels * f}) + ", x = sub_t)[name = string(\"sub_flat\")];");
        return linear("sub_flat", "sub_out", kSubChannels * f, kWidth);
    }

    // 3x3 stride 2 pad 1 convolution (+ ReLU for the first), in shape `in`.
    std::string conv2d(const std::string& x, const std::string& name, int64_t inChannels, int64_t outChannels,
                       int64_t groups, const std::vector<int64_t>& in, bool relu) {
        const std::string w = weight(name + "_w", {outChannels, inChannels / groups, 3, 3}, std::sqrt(1.0f / (inChannels / groups * 9)));
        const std::string b = weight(name + "_b", {outChannels}, 0.05f);
        const std::vector<int64_t> out{1, outChannels, (in[2] + 1) / 2, (in[3] + 1) / 2};
        line(type(out) + " " + name + " = conv(bias = " + b + ", dilations = " + ints({1, 1}) + ", groups = int32(" +
             std::to_string(groups) + "), pad = " + ints({1, 1, 1, 1}) + ", pad_type = string(\"custom\"), strides = " +
             ints({2, 2}) + ", weight = " + w + ", x = " + x + ")[name = string(\"" + name + "\")];");
        flops_ += 2.0 * out[1] * out[2] * out[3] * (inChannels / groups) * 9;
        return relu ? unary("relu", name, name + "_relu", out) : name;
    }

    std::string pointwise2d(const std::string& x, const std::string& name, const std::vector<int64_t>& shape) {
        const std::string w = weight(name + "_w", {kSubChannels, kSubChannels, 1, 1}, std::sqrt(1.0f / kSubChannels));
        const std::string b = weight(name + "_b", {kSubChannels}, 0.05f);
        line(type(shape) + " " + name + " = conv(bias = " + b + ", dilations = " + ints({1, 1}) +
             ", groups = int32(1), pad_type = string(\"valid\"), strides = " + ints({1, 1}) + ", weight = " + w +
             ", x = " + x + ")[name = string(\"" + name + "\")];");
        flops_ += 2.0 * shape[2] * shape[3] * kSubChannels * kSubChannels;
        return unary("relu", name, name + "_relu", shape);
    }

    std::string block(const std::string& x, const std::string& p) {
        std::string h = feedForward(x, p + "ff1");
        h = attention(h, p + "att");
        h = convModule(h, p + "conv");
        h = feedForward(h, p + "ff2");
        return layerNorm(h, p + "out_ln");
    }

    std::string feedForward(const std::string& x, const std::string& p) {
        const std::string n = layerNorm(x, p + "_ln");
        const std::string up = linear(n, p + "_up", kWidth, kFeedForward);
        const std::string act = unary("silu", up, p + "_silu", {1, kTime, kFeedForward});
        const std::string down = linear(act, p + "_down", kFeedForward, kWidth);
        line(type({1, kTime, kWidth}) + " " + p + "_half = mul(x = " + down + ", y = fp32(0.5))[name = string(\"" + p + "_half\")];");
        return add(x, p + "_half", p + "_res");
    }

    std::string attention(const std::string& x, const std::string& p) {
        const int64_t headWidth = kWidth / kHeads;
        const std::string n = layerNorm(x, p + "_ln");
        for (const char* which : {"q", "k", "v"}) {
            const std::string v = p + "_" + which;
            linear(n, v, kWidth, kWidth);
            line(type({1, kTime, kHeads, headWidth}) + " " + v + "4 = reshape(shape = " + ints({1, kTime, kHeads, headWidth}) + ", x = " + v + ")[name = string(\"" + v + "4\")];");
            line(type({1, kHeads, kTime, headWidth}) + " " + v + "h = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + v + "4)[name = string(\"" + v + "h\")];");
        }
        line(type({1, kHeads, kTime, kTime}) + " " + p + "_s = matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + p + "_qh, y = " + p + "_kh)[name = string(\"" + p + "_s\")];");
        line(type({1, kHeads, kTime, kTime}) + " " + p + "_ss = mul(x = " + p + "_s, y = fp32(" + std::to_string(1.0 / std::sqrt(double(headWidth))) + "))[name = string(\"" + p + "_ss\")];");
        line(type({1, kHeads, kTime, kTime}) + " " + p + "_pr = softmax(axis = int32(-1), x = " + p + "_ss)[name = string(\"" + p + "_pr\")];");
        line(type({1, kHeads, kTime, headWidth}) + " " + p + "_c = matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p + "_pr, y = " + p + "_vh)[name = string(\"" + p + "_c\")];");
        line(type({1, kTime, kHeads, headWidth}) + " " + p + "_ct = transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + p + "_c)[name = string(\"" + p + "_ct\")];");
        line(type({1, kTime, kWidth}) + " " + p + "_cr = reshape(shape = " + ints({1, kTime, kWidth}) + ", x = " + p + "_ct)[name = string(\"" + p + "_cr\")];");
        flops_ += 2.0 * 2.0 * kHeads * kTime * kTime * headWidth;
        return add(x, linear(p + "_cr", p + "_o", kWidth, kWidth), p + "_res");
    }

    std::string convModule(const std::string& x, const std::string& p) {
        const std::string n = layerNorm(x, p + "_ln");
        line(type({1, kWidth, kTime}) + " " + p + "_t = transpose(perm = " + ints({0, 2, 1}) + ", x = " + n + ")[name = string(\"" + p + "_t\")];");
        const std::string pw1 = pointwise1d(p + "_t", p + "_pw1", kWidth, 2 * kWidth);
        line(type({1, kWidth, kTime}) + " " + p + "_a, " + type({1, kWidth, kTime}) + " " + p + "_g = split(axis = int32(1), num_splits = int32(2), x = " + pw1 + ")[name = string(\"" + p + "_split\")];");
        const std::string gate = unary("sigmoid", p + "_g", p + "_gate", {1, kWidth, kTime});
        line(type({1, kWidth, kTime}) + " " + p + "_glu = mul(x = " + p + "_a, y = " + gate + ")[name = string(\"" + p + "_glu\")];");
        const std::string w = weight(p + "_dw_w", {kWidth, 1, kKernel}, std::sqrt(1.0f / kKernel));
        const std::string b = weight(p + "_dw_b", {kWidth}, 0.05f);
        line(type({1, kWidth, kTime}) + " " + p + "_dw = conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" + std::to_string(kWidth) + "), pad = " + ints({4, 4}) + ", pad_type = string(\"custom\"), strides = " + ints({1}) + ", weight = " + w + ", x = " + p + "_glu)[name = string(\"" + p + "_dw\")];");
        flops_ += 2.0 * kWidth * kTime * kKernel;
        const std::string mean = weight(p + "_bn_mean", {kWidth}, 0.1f);
        const std::string variance = constant(p + "_bn_var", {kWidth}, 1.0f, 0.2f);
        const std::string gamma = constant(p + "_bn_gamma", {kWidth}, 1.0f, 0.1f);
        const std::string beta = weight(p + "_bn_beta", {kWidth}, 0.1f);
        line(type({1, kWidth, kTime}) + " " + p + "_bn = batch_norm(beta = " + beta + ", epsilon = fp32(1e-5), gamma = " + gamma + ", mean = " + mean + ", variance = " + variance + ", x = " + p + "_dw)[name = string(\"" + p + "_bn\")];");
        const std::string act = unary("silu", p + "_bn", p + "_silu", {1, kWidth, kTime});
        const std::string pw2 = pointwise1d(act, p + "_pw2", kWidth, kWidth);
        line(type({1, kTime, kWidth}) + " " + p + "_back = transpose(perm = " + ints({0, 2, 1}) + ", x = " + pw2 + ")[name = string(\"" + p + "_back\")];");
        return add(x, p + "_back", p + "_res");
    }

    std::string pointwise1d(const std::string& x, const std::string& name, int64_t in, int64_t out) {
        const std::string w = weight(name + "_w", {out, in, 1}, std::sqrt(1.0f / in));
        const std::string b = weight(name + "_b", {out}, 0.05f);
        line(type({1, out, kTime}) + " " + name + " = conv(bias = " + b + ", dilations = " + ints({1}) +
             ", groups = int32(1), pad_type = string(\"valid\"), strides = " + ints({1}) + ", weight = " + w +
             ", x = " + x + ")[name = string(\"" + name + "\")];");
        flops_ += 2.0 * out * in * kTime;
        return name;
    }

    std::string linear(const std::string& x, const std::string& name, int64_t in, int64_t out) {
        const std::string w = weight(name + "_w", {out, in}, std::sqrt(1.0f / in));
        const std::string b = weight(name + "_b", {out}, 0.05f);
        line(type({1, kTime, out}) + " " + name + " = linear(bias = " + b + ", weight = " + w + ", x = " + x +
             ")[name = string(\"" + name + "\")];");
        flops_ += 2.0 * kTime * in * out;
        return name;
    }

    std::string layerNorm(const std::string& x, const std::string& name) {
        const std::string gamma = constant(name + "_g", {kWidth}, 1.0f, 0.1f);
        const std::string beta = weight(name + "_b", {kWidth}, 0.05f);
        line(type({1, kTime, kWidth}) + " " + name + " = layer_norm(axes = " + ints({-1}) + ", beta = " + beta +
             ", epsilon = fp32(1e-5), gamma = " + gamma + ", x = " + x + ")[name = string(\"" + name + "\")];");
        return name;
    }

    std::string unary(const std::string& op, const std::string& x, const std::string& name, const std::vector<int64_t>& shape) {
        line(type(shape) + " " + name + " = " + op + "(x = " + x + ")[name = string(\"" + name + "\")];");
        return name;
    }

    std::string add(const std::string& x, const std::string& y, const std::string& name) {
        line(type({1, kTime, kWidth}) + " " + name + " = add(x = " + x + ", y = " + y + ")[name = string(\"" + name + "\")];");
        return name;
    }

    std::string weight(const std::string& name, const std::vector<int64_t>& shape, float scale) {
        return constant(name, shape, 0.0f, scale);
    }

    // A constant of `centre` plus noise of `scale`, stored in the weight file.
    std::string constant(const std::string& name, const std::vector<int64_t>& shape, float centre, float scale) {
        std::vector<float> values = noise_.values(static_cast<size_t>(coreml::mil::elementCount(shape)), scale);
        for (float& v : values) v += centre;
        const std::vector<uint8_t> data = coreml::testing::WeightArray::fp32(shape, values).encodedData();
        std::vector<uint8_t> record(64, 0);
        auto put = [&](size_t at, uint64_t v, int n) {
            for (int i = 0; i < n; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, 0xDEADBEEF, 4);
        put(4, 2, 4);
        put(8, data.size(), 8);
        put(16, offset_ + 64, 8);
        blob_.write(reinterpret_cast<const char*>(record.data()), 64);
        blob_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        line(type(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = " + type(shape) +
             "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" + std::to_string(offset_) + ")))];");
        offset_ += 64 + data.size();
        ++count_;
        return name;
    }

    void line(const std::string& s) { program_ += "            " + s + "\n"; }

    void finish() {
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
        std::ofstream(bundle_ / "coremldata.bin") << std::string("\xF6\x01\0\0\x09\0\0\0", 8);
        std::ofstream(bundle_ / "flops.txt") << flops_ << "\n";
    }

    fs::path bundle_;
    Noise noise_;
    std::ofstream blob_;
    std::string program_;
    uint64_t offset_ = 64;
    uint32_t count_ = 0;
    double flops_ = 0;
};

fs::path cacheFolder() {
    if (const char* own = std::getenv("TAMO_BENCH_CACHE"); own && *own) return own;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return fs::path(xdg) / "tamo-bench";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "tamo-bench";
}

// The cached bundle, written first when missing (under a temporary name, then
// renamed, so an interrupted run leaves nothing that looks complete).
struct EncoderBundle {
    fs::path path;
    double flops = 0;

    static const EncoderBundle& shared() {
        static const EncoderBundle bundle = make();
        return bundle;
    }

private:
    static EncoderBundle make() {
        const fs::path folder = cacheFolder();
        const fs::path path = folder / kBundleName;
        if (!fs::exists(path / "flops.txt")) {
            const fs::path partial = folder / (std::string(kBundleName) + ".partial-" + std::to_string(::getpid()));
            fs::remove_all(partial);
            std::cerr << "writing the encoder bundle into " << path << " (once)\n";
            EncoderWriter(partial).write();
            fs::remove_all(path);
            fs::rename(partial, path);
        }
        EncoderBundle bundle;
        bundle.path = path;
        std::ifstream(path / "flops.txt") >> bundle.flops;
        return bundle;
    }
};

// One loaded model at a time (each is 2.3 GB), reloaded when the thread count changes.
struct LoadedEncoder {
    int threads = 0;
    double loadSeconds = 0;
    std::shared_ptr<coreml::MLModel> model;

    static LoadedEncoder& with(int threads) {
        static LoadedEncoder loaded;
        if (loaded.threads != threads) {
            loaded.model.reset();
            coreml::MLModelConfiguration configuration;
            configuration.threadCount = threads;
            const auto start = Clock::now();
            loaded.model = coreml::MLModel::load(EncoderBundle::shared().path, configuration);
            loaded.loadSeconds = seconds(Clock::now() - start);
            loaded.threads = threads;
        }
        return loaded;
    }
};

// CPU seconds of the whole process (all its threads): under a heavy machine load
// wall-clock figures mostly measure the other processes, CPU time does not.
double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_Sgemm2048(benchmark::State& state) {
    constexpr int n = 2048;
    const int threads = static_cast<int>(state.range(0));
    Noise noise(3);
    const std::vector<float> a = noise.values(size_t(n) * n, 1.0f), b = noise.values(size_t(n) * n, 1.0f);
    std::vector<float> c(size_t(n) * n);
    openblas_set_num_threads(threads);
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["cpu_s"] = (processCpuSeconds() - cpuBefore) / double(state.iterations());
    openblas_set_num_threads(1);   // the interpreter's products run single-threaded on its own pool
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * n * n * n * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncoderWindow(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const EncoderBundle& bundle = EncoderBundle::shared();
    LoadedEncoder& encoder = LoadedEncoder::with(threads);
    auto mel = coreml::MLMultiArray::make({1, kMel, kFrames}, coreml::MLMultiArrayDataType::float32);
    const std::vector<float> values = Noise(5).values(size_t(kMel) * kFrames, 2.0f);
    std::copy(values.begin(), values.end(), mel->data<float>());
    const coreml::MLDictionaryFeatureProvider inputs({{"mel", coreml::MLFeatureValue(mel)}});
    const long faultsBefore = minorFaults();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(encoder.model->prediction(inputs));
    state.counters["cpu_s"] = (processCpuSeconds() - cpuBefore) / double(state.iterations());
    state.counters["page_faults"] = double(minorFaults() - faultsBefore) / double(state.iterations());
    state.counters["GFLOP/s"] = benchmark::Counter(bundle.flops * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["load_s"] = encoder.loadSeconds;
}

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const int cores = coreml::mil::availableCores();
    const int passes = std::getenv("TAMO_BENCH_PASSES") ? std::atoi(std::getenv("TAMO_BENCH_PASSES")) : 5;
    std::vector<int> threadCounts{1};
    if (cores > 1) threadCounts.push_back(cores);
    for (int threads : threadCounts) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("BM_Sgemm2048" + suffix).c_str(), BM_Sgemm2048)
            ->Arg(threads)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_EncoderWindow" + suffix).c_str(), BM_EncoderWindow)
            ->Arg(threads)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(passes)
            ->ReportAggregatesOnly(true)->UseRealTime();
    }
    std::cout << "load average at start: " << loadAverage() << ", cores available: " << cores << "\n";
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;

    std::cout << "\nencoder: " << EncoderBundle::shared().flops * 1e-9 << " GFLOP per " << kWindowSeconds << " s window\n";
    for (int threads : threadCounts) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        const std::string encoder = "BM_EncoderWindow" + suffix, sgemm = "BM_Sgemm2048" + suffix;
        if (!figures.has(encoder)) continue;
        const double ms = figures.time(encoder);
        const double gflops = figures.counter(encoder, "GFLOP/s");
        const double reference = figures.counter(sgemm, "GFLOP/s");
        std::cout << threads << " thread(s): " << ms << " ms per window, " << kWindowSeconds * 1e3 / ms
                  << "x real time, " << gflops << " GFLOP/s";
        if (reference > 0) std::cout << " = " << gflops / reference << " of sgemm 2048^3 (" << reference << " GFLOP/s)";
        std::cout << ", " << figures.counter(encoder, "page_faults") << " page faults per window, load "
                  << figures.counter(encoder, "load_s") << " s\n";
        const double encoderCpu = figures.counter(encoder, "cpu_s"), sgemmCpu = figures.counter(sgemm, "cpu_s");
        if (encoderCpu > 0 && sgemmCpu > 0) {
            const double perCpu = EncoderBundle::shared().flops * 1e-9 / encoderCpu;
            const double sgemmPerCpu = 2.0 * 2048 * 2048 * 2048 * 1e-9 / sgemmCpu;
            std::cout << "    per CPU-second: " << encoderCpu << " CPU-s per window, " << perCpu << " GFLOP, sgemm "
                      << sgemmPerCpu << " GFLOP, ratio " << perCpu / sgemmPerCpu << "\n";
        }
    }
    std::cout << "peak resident memory: " << benchsupport::processStatusKiB("VmHWM") / 1024 << " MiB\n";
    std::cout << "load average at end: " << loadAverage() << "\n";
    return 0;
}
