// One 15-second window through a FastConformer encoder the size of the 0.6B
// recogniser (8x depthwise-striding subsampling of 128 mel bins to d = 1024,
// 24 blocks of half-step feed-forward 4096, 8-head self-attention and a conv
// module with GLU, depthwise k = 9, batch norm and SiLU), random fp32 weights.
//
// Figures, each on one thread and on every core the process may use:
//   - ms per window, the achieved GFLOP/s (multiply-adds of the products and
//     convolutions counted twice) and its ratio to cblas_sgemm of 2048^3 on
//     the same number of threads, measured in the same run (OpenBLAS picks its
//     kernel for the machine; OPENBLAS_CORETYPE=SkylakeX makes it use its
//     AVX-512 one where it would not, the stronger reference);
//   - the model's load time, and the peak resident memory of the process;
//   - against onnxruntime on the same weights and input (the bundle's
//     model.onnx, run in a child process: bench/fastconformer_encoder/
//     setup-onnxruntime installs it), on 1, 2, 4 and 8 threads: both load
//     times, the median ms per window of both over interleaved rounds,
//     their ratio (interpreter / onnxruntime) and the largest difference
//     between their outputs; the whole comparison runs three times per
//     thread count (TAMO_BENCH_ORT_RUNS), and a summary gives the median of
//     the runs' medians with the spread between runs.
//     TAMO_BENCH_ONNXRUNTIME_ONLY=1 runs only this part,
//     TAMO_BENCH_THREADS=1,2 only those thread counts;
//     TAMO_ORT_SPIN=0 stops onnxruntime's idle threads from spinning;
//   - a single-core `linear` (the product on the packed weight, with its
//     bias) against cblas_sgemm on the encoder's linear shapes, in
//     interleaved rounds: GFLOP/s of both and their ratio (goal: at least
//     0.95). TAMO_BENCH_LINEAR_ONLY=1 runs only this part;
//   - TAMO_BENCH_LOAD_ONLY=1 only loads the model, on 1, 2, 4 and 8 threads;
//     TAMO_BENCH_WINDOWS_ONLY=1 stops after the windows (with
//     --benchmark_filter=EncoderWindow/threads:1, a profiler's run).
// The bundle (2.3 GB) is written once into a cache folder and reused:
// $TAMO_BENCH_CACHE, else $XDG_CACHE_HOME/tamo-bench, else ~/.cache/tamo-bench.
#include "bench/fastconformer_encoder/EncoderBundle.h"
#include "bench/fastconformer_encoder/OnnxRuntimeReference.h"
#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/Gemm.h"
#include "platform/coreml/mil/ops/PackedMatrix.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::seconds;

using namespace fastconformer;

// One loaded model at a time (each is 2.3 GB), reloaded when the thread count changes.
struct LoadedEncoder {
    int threads = 0;
    double loadSeconds = 0;
    std::shared_ptr<coreml::MLModel> model;

    static LoadedEncoder& with(int threads) {
        LoadedEncoder& loaded = slot();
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

    static void release() {
        LoadedEncoder& loaded = slot();
        loaded.model.reset();
        loaded.threads = 0;
    }

private:
    static LoadedEncoder& slot() {
        static LoadedEncoder loaded;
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
    openblas_set_num_threads(1);   // back to the single thread the rest of the tree expects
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<float> floatsOf(const coreml::MLFeatureProvider& outputs) {
    const auto array = outputs.featureValue(*outputs.featureNames().begin())->multiArrayValue();
    std::vector<float> values(static_cast<size_t>(array->count()));
    for (int64_t i = 0; i < array->count(); ++i) values[static_cast<size_t>(i)] = static_cast<float>(array->value(i));
    return values;
}

struct Comparison {
    int threads = 0;
    double ours = 0, theirs = 0, maxDifference = 0, loadAverage = 0;
    std::vector<double> ourLoads, theirLoads;
};

// Whole comparisons per thread count: onnxruntime's own times move by up to
// 30 % between runs on a shared machine, so one run's ratio misleads.
// TAMO_BENCH_ORT_RUNS sets how many (default 3).
int comparisonRuns() {
    const char* text = std::getenv("TAMO_BENCH_ORT_RUNS");
    return text ? std::max(1, std::atoi(text)) : 3;
}

// Loads per runtime, thread count and run; TAMO_BENCH_LOAD_ROUNDS=1 for quicker
// runs. With three runs or more, one load each already gives a median of three.
int loadRoundsPerRun(int runs) {
    if (const char* text = std::getenv("TAMO_BENCH_LOAD_ROUNDS")) return std::max(1, std::atoi(text));
    return runs >= 3 ? 1 : 3;
}

// Rounds alternate which runtime goes first, so drifting machine load falls on both alike.
Comparison compareAt(int threads, int rounds, int loadRounds, fastconformer::OnnxRuntimeReference& ort,
                     const coreml::MLFeatureProvider& inputs) {
    Comparison c;
    c.threads = threads;
    // Loads alternate too (each runtime's model released before it loads again).
    auto loadOurs = [&] {
        LoadedEncoder::release();
        c.ourLoads.push_back(LoadedEncoder::with(threads).loadSeconds);
    };
    for (int round = 0; round < loadRounds; ++round) {
        if (round % 2 == 0) loadOurs();
        c.theirLoads.push_back(ort.load(threads));
        if (round % 2 == 1) loadOurs();
    }
    LoadedEncoder& encoder = LoadedEncoder::with(threads);
    std::vector<float> ours = floatsOf(*encoder.model->prediction(inputs));   // warm-up of both
    ort.run();
    std::vector<double> ourMs, theirMs;
    auto runOurs = [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(encoder.model->prediction(inputs));
        ourMs.push_back(seconds(Clock::now() - start) * 1e3);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) runOurs();
        theirMs.push_back(ort.run());
        if (round % 2 == 1) runOurs();
    }
    const std::vector<float> theirs = ort.lastOutput();
    c.maxDifference = theirs.size() == ours.size() ? 0 : INFINITY;
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        c.maxDifference = std::max(c.maxDifference, double(std::fabs(ours[i] - theirs[i])));
    }
    c.ours = median(ourMs);
    c.theirs = median(theirMs);
    c.loadAverage = loadAverage();
    return c;
}

// TAMO_BENCH_THREADS="1,2" limits the comparison to those thread counts (default 1, 2, 4 and 8).
std::vector<int> comparedThreadCounts() {
    const char* text = std::getenv("TAMO_BENCH_THREADS");
    if (!text || !*text) return {1, 2, 4, 8};
    std::vector<int> counts;
    std::string item;
    for (std::istringstream list(text); std::getline(list, item, ',');) {
        if (const int count = std::atoi(item.c_str()); count > 0) counts.push_back(count);
    }
    return counts.empty() ? std::vector<int>{1, 2, 4, 8} : counts;
}

// "median [lowest-highest]" of one figure over the runs.
std::string medianAndSpread(const std::vector<Comparison>& runs, double (*figure)(const Comparison&)) {
    std::vector<double> values;
    for (const Comparison& c : runs) values.push_back(figure(c));
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    std::ostringstream text;
    text.precision(4);
    text << median(values) << " [" << *lowest << "-" << *highest << "]";
    return text.str();
}

// Per thread count: each run's ratio, then the median over the runs of the
// per-run medians, with their spread (lowest to highest run).
void printComparisonSummary(const std::vector<int>& threadCounts, const std::vector<std::vector<Comparison>>& byCount) {
    std::cout << "\nmedian of the per-run medians [lowest-highest run]\n"
              << "threads | ratio per run | ratio | interpreter ms | onnxruntime ms | load s interpreter | "
                 "load s onnxruntime | max abs diff | load avg\n";
    for (size_t t = 0; t < threadCounts.size(); ++t) {
        const std::vector<Comparison>& runs = byCount[t];
        if (runs.empty()) continue;
        std::ostringstream perRun;
        perRun.precision(3);
        std::vector<double> ourLoads, theirLoads;
        double difference = 0, lowLoad = INFINITY, highLoad = 0;
        for (const Comparison& c : runs) {
            perRun << (&c == &runs.front() ? "" : " ") << c.ours / c.theirs;
            ourLoads.insert(ourLoads.end(), c.ourLoads.begin(), c.ourLoads.end());
            theirLoads.insert(theirLoads.end(), c.theirLoads.begin(), c.theirLoads.end());
            difference = std::max(difference, c.maxDifference);
            lowLoad = std::min(lowLoad, c.loadAverage);
            highLoad = std::max(highLoad, c.loadAverage);
        }
        std::cout << threadCounts[t] << " | " << perRun.str() << " | "
                  << medianAndSpread(runs, [](const Comparison& c) { return c.ours / c.theirs; }) << " | "
                  << medianAndSpread(runs, [](const Comparison& c) { return c.ours; }) << " | "
                  << medianAndSpread(runs, [](const Comparison& c) { return c.theirs; }) << " | " << median(ourLoads)
                  << " | " << median(theirLoads) << " | " << difference << " | " << lowLoad << "-" << highLoad << "\n";
    }
}

// The runs go round the thread counts in turn (1, 2, 4, 8, then 1, 2, ...
// again), so a spell of load on the machine falls on one run of each count
// rather than on every run of one.
void compareWithOnnxRuntime(int rounds) {
    if (!fastconformer::OnnxRuntimeReference::nodeModules()) {
        std::cout << "\nonnxruntime reference skipped: run bench/fastconformer_encoder/setup-onnxruntime\n";
        return;
    }
    const EncoderBundle& bundle = EncoderBundle::shared();
    const fs::path inputFile = bundle.path.parent_path() / ("mel-input-" + std::to_string(::getpid()) + ".bin");
    const std::vector<float> values = Noise(5).values(size_t(kMel) * kFrames, 2.0f);
    std::ofstream(inputFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    auto mel = coreml::MLMultiArray::make({1, kMel, kFrames}, coreml::MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), mel->data<float>());
    const coreml::MLDictionaryFeatureProvider inputs({{"mel", coreml::MLFeatureValue(mel)}});

    const std::vector<int> threadCounts = comparedThreadCounts();
    const int runs = comparisonRuns(), loadRounds = loadRoundsPerRun(runs);
    std::vector<std::vector<Comparison>> byCount(threadCounts.size());
    {
        fastconformer::OnnxRuntimeReference ort(bundle.path / kOnnxModel, inputFile, "mel", {1, kMel, kFrames});
        std::cout << "\ninterpreter against onnxruntime, " << runs << " run(s) per thread count of " << rounds
                  << " interleaved rounds each"
                  << (std::getenv("TAMO_ORT_SPIN") && std::string(std::getenv("TAMO_ORT_SPIN")) == "0" ? " (onnxruntime not spinning)" : "")
                  << ", load average " << loadAverage() << "\n";
        for (int run = 0; run < runs; ++run) {
            for (size_t t = 0; t < threadCounts.size(); ++t) {
                byCount[t].push_back(compareAt(threadCounts[t], rounds, loadRounds, ort, inputs));
                const Comparison& c = byCount[t].back();
                std::cout << "  run " << run + 1 << ", " << c.threads << " thread(s): interpreter " << c.ours
                          << " ms, onnxruntime " << c.theirs << " ms, ratio " << c.ours / c.theirs << "; load "
                          << median(c.ourLoads) << " s vs " << median(c.theirLoads) << " s; max abs difference "
                          << c.maxDifference << "; load average " << c.loadAverage << std::endl;
            }
        }
        ort.load(1);   // releases the largest session before the model goes
    }
    LoadedEncoder::release();
    fs::remove(inputFile);
    printComparisonSummary(threadCounts, byCount);
}

// One `linear` of the encoder: x [rows, depth] times the weight [outputs, depth] transposed.
struct LinearShape {
    const char* name;
    int64_t rows, depth, outputs;
};

// Single-core GFLOP/s of the interpreter's linear product (packed weight,
// bias added) and of cblas_sgemm on the same operands, in alternating rounds.
void compareLinearWithOpenBlas(int rounds) {
    using namespace coreml::mil;
    const ScopedThreadBudget oneThread(1);
    openblas_set_num_threads(1);
    const std::vector<LinearShape> shapes = {
        {"feed-forward up", 188, kWidth, kFeedForward},
        {"feed-forward down", 188, kFeedForward, kWidth},
        {"attention q/k/v/out", 188, kWidth, kWidth},
    };
    std::cout << "\nsingle-core linear (" << gemmKernel().name << " kernel) against OpenBLAS sgemm (its "
              << openblas_get_corename() << " kernel), " << rounds
              << " interleaved rounds, load average " << loadAverage() << "\n";
    double worst = INFINITY;
    for (const LinearShape& shape : shapes) {
        Noise noise(7);
        const std::vector<float> x = noise.values(size_t(shape.rows * shape.depth), 1.0f);
        const std::vector<float> w = noise.values(size_t(shape.outputs * shape.depth), 0.05f);
        const std::vector<float> bias = noise.values(size_t(shape.outputs), 0.1f);
        std::vector<float> ours(size_t(shape.rows * shape.outputs)), theirs(ours.size());
        const auto packed = PackedMatrix::pack(gemmKernel(), PackedMatrix::Side::right, {w.data(), shape.depth, true},
                                               shape.outputs, shape.depth);
        const GemmBias gemmBias{bias.data(), GemmBias::Along::columns};
        auto runOurs = [&] {
            gemm(shape.rows, shape.outputs, shape.depth, GemmOperand{x.data(), shape.depth},
                 GemmOperand{nullptr, 0, false, packed.get()}, GemmOutput{ours.data(), shape.outputs, 0.0f, &gemmBias});
        };
        auto runTheirs = [&] {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(shape.rows), int(shape.outputs), int(shape.depth),
                        1.0f, x.data(), int(shape.depth), w.data(), int(shape.depth), 0.0f, theirs.data(),
                        int(shape.outputs));
        };
        auto timed = [](auto&& run, std::vector<double>& into) {
            constexpr int kRepeats = 5;
            const auto start = Clock::now();
            for (int i = 0; i < kRepeats; ++i) run();
            into.push_back(seconds(Clock::now() - start) / kRepeats);
        };
        runOurs();   // warm-up of both
        runTheirs();
        std::vector<double> oursSeconds, theirsSeconds;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) timed(runOurs, oursSeconds);
            timed(runTheirs, theirsSeconds);
            if (round % 2 == 1) timed(runOurs, oursSeconds);
        }
        double difference = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            difference = std::max(difference, double(std::fabs(ours[i] - (theirs[i] + bias[i % size_t(shape.outputs)]))));
        const double flop = 2.0 * double(shape.rows) * double(shape.depth) * double(shape.outputs) * 1e-9;
        const double oursRate = flop / median(oursSeconds), theirsRate = flop / median(theirsSeconds);
        worst = std::min(worst, oursRate / theirsRate);
        std::cout << "  " << shape.name << " [" << shape.rows << "x" << shape.depth << "] x [" << shape.depth << "x"
                  << shape.outputs << "]: linear " << oursRate << " GFLOP/s, sgemm " << theirsRate << " GFLOP/s, ratio "
                  << oursRate / theirsRate << ", max abs difference " << difference << std::endl;
    }
    std::cout << "  lowest ratio " << worst << " (goal 0.95), load average " << loadAverage() << "\n";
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
    const int linearRounds = std::max(passes, 9);
    if (const char* only = std::getenv("TAMO_BENCH_LOAD_ONLY"); only && std::string(only) == "1") {
        std::vector<int> loadThreads{1, 2, 4, 8};
        if (const char* one = std::getenv("TAMO_BENCH_LOAD_THREADS")) loadThreads = {std::atoi(one)};
        for (int threads : loadThreads) {
            std::vector<double> loads;
            for (int pass = 0; pass < passes; ++pass) {
                LoadedEncoder::release();
                loads.push_back(LoadedEncoder::with(threads).loadSeconds);
            }
            std::cout << threads << " thread(s): median load " << median(loads) << " s over " << passes
                      << " loads, load average " << loadAverage() << std::endl;
        }
        return 0;
    }
    if (const char* only = std::getenv("TAMO_BENCH_LINEAR_ONLY"); only && std::string(only) == "1") {
        compareLinearWithOpenBlas(linearRounds);
        return 0;
    }
    if (const char* only = std::getenv("TAMO_BENCH_ONNXRUNTIME_ONLY"); only && std::string(only) == "1") {
        compareWithOnnxRuntime(passes);
        std::cout << "load average at end: " << loadAverage() << "\n";
        return 0;
    }
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (const char* only = std::getenv("TAMO_BENCH_WINDOWS_ONLY"); only && std::string(only) == "1") return 0;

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
    compareLinearWithOpenBlas(linearRounds);
    compareWithOnnxRuntime(passes);
    std::cout << "load average at end: " << loadAverage() << "\n";
    return 0;
}
