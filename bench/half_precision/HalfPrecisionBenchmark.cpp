// Half precision at memory speed, and what cancellation costs, measured in one run:
// - float32 → float16 and back over 2,097,152 elements: the automatic path
//   (F16C where the processor has it) and the portable loop, against a plain
//   _Float16 cast loop (GB/s of both buffers);
// - copyElements float32 → float16 of [1, 512, 768], against the element
//   loop it used before (one cast per element);
// - a prediction of a chain of 400 products of 64 × 64 with and without an
//   installed CancellationScope (the checks between ops);
// - a chain of 400 products of 512 × 512 cancelled from another thread once
//   its tenth product starts, against the whole chain.
// Prints the speed-ups, the scope's overhead and the cancelled call's share of the full time.

#include "bench/support/BenchmarkSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/mil/StepObserver.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/dsp/HalfPrecision.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using platform::dsp::HalfConversionPath;

// 2^21 elements: 8 MiB as float32 and 4 MiB as float16.
constexpr std::size_t elements = 2097152;

// The values repeat every 4099 elements and run from -700 to about 816, well inside float16's
// limit of 65504, so no conversion overflows to infinity.
std::vector<float> singles() {
    std::vector<float> values(elements);
    for (std::size_t i = 0; i < elements; ++i) values[i] = static_cast<float>(i % 4099) * 0.37f - 700.0f;
    return values;
}

// Input and output are allocated before the loop, so only the conversion is timed. ClobberMemory
// makes the compiler treat the written buffer as read, which keeps it from dropping the stores.
void singleToHalf(benchmark::State& state, HalfConversionPath path) {
    const auto from = singles();
    std::vector<std::uint16_t> to(elements);
    for (auto _ : state) {
        platform::dsp::convertFloat32ToFloat16(from, to, path);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    // Six bytes per element: four read and two written. The other direction reads two and writes
    // four, so the figures compare directly.
    state.SetBytesProcessed(state.iterations() * elements * 6);
}

void halfToSingle(benchmark::State& state, HalfConversionPath path) {
    std::vector<std::uint16_t> from(elements);
    // No path is named here, so both variants of this benchmark start from the same half values.
    platform::dsp::convertFloat32ToFloat16(singles(), from);
    std::vector<float> to(elements);
    for (auto _ : state) {
        platform::dsp::convertFloat16ToFloat32(from, to, path);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * elements * 6);
}

// The plain loops, kept out of line and unvectorised across calls like the element paths they stand for.
[[gnu::noinline]] void castLoop(const float* from, _Float16* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<_Float16>(from[i]);
}
[[gnu::noinline]] void castLoop(const _Float16* from, float* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

// The baseline for singleToHalfAutomatic: same input, same size, same byte count, with a bare cast
// in place of the library call.
void castLoopSingleToHalf(benchmark::State& state) {
    const auto from = singles();
    std::vector<_Float16> to(elements);
    for (auto _ : state) {
        castLoop(from.data(), to.data(), elements);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * elements * 6);
}

void castLoopHalfToSingle(benchmark::State& state) {
    const auto values = singles();
    std::vector<_Float16> from(elements);
    // Prepares the half input outside the timed loop; the overload is chosen by the pointer types.
    castLoop(values.data(), from.data(), elements);
    std::vector<float> to(elements);
    for (auto _ : state) {
        castLoop(from.data(), to.data(), elements);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * elements * 6);
}

// 393216 elements, 2359296 bytes over both buffers. elementPathSingleToHalf repeats 512 and 768 as
// literals, so a change here has to be made there too.
const std::vector<std::int64_t> arrayShape = {1, 512, 768};

void copyElementsSingleToHalf(benchmark::State& state) {
    auto source = MLMultiArray::make(arrayShape, MLMultiArrayDataType::float32);
    // Steps of 0.5 up to 488 are exact in float16, so no value is rounded.
    for (std::int64_t i = 0; i < source->count(); ++i) source->data<float>()[i] = static_cast<float>(i % 977) * 0.5f;
    auto destination = MLMultiArray::make(arrayShape, MLMultiArrayDataType::float16);
    for (auto _ : state) {
        coreml::copyElements(*source, *destination);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source->count() * 6);
}

void elementPathSingleToHalf(benchmark::State& state) {
    auto source = MLMultiArray::make(arrayShape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < source->count(); ++i) source->data<float>()[i] = static_cast<float>(i % 977) * 0.5f;
    auto destination = MLMultiArray::make(arrayShape, MLMultiArrayDataType::float16);
    for (auto _ : state) {
        // Row by row, one cast per element: what copyElements did for every type pair.
        for (std::int64_t row = 0; row < 512; ++row) {
            // Row r starts at element r * 768, which holds because the leading dimension is 1 and
            // the elements lie without gaps. The last row, 511, ends at 393216, the full count.
            castLoop(source->data<float>() + row * 768, destination->data<_Float16>() + row * 768, 768);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source->count() * 6);
}

// Writes the text of a program that multiplies x by w again and again. For two products it reads
// m0 = matmul(x, w), m1 = matmul(m0, w) and returns m1. Each product needs the one before, so they
// cannot run side by side, and the output depends on all of them.
coreml::testing::BundleSpec chainSpec(int products, int size) {
    std::string type = "tensor<fp32, [";
    type.append(std::to_string(size)).append(", ").append(std::to_string(size)).append("]>");
    std::string program = "program(1.3)\n{\n    func main<ios18>(" + type + " x) {\n";
    program += "            " + type + " w = const()[name = string(\"w\"), val = @w(w)];\n";
    std::string previous = "x";
    for (int k = 0; k < products; ++k) {
        std::string name = "m";
        name += std::to_string(k);
        program += "            " + type + " " + name + " = matmul(transpose_x = bool(false), transpose_y = bool(false), x = " +
                   previous + ", y = w)[name = string(\"" + name + "\")];\n";
        previous = name;
    }
    program += "        } -> (" + previous + ");\n}\n";
    coreml::testing::BundleSpec spec;
    spec.program = program;
    std::vector<float> w(static_cast<std::size_t>(size) * size, 0.0f);
    // w is the identity matrix, with ones at index i * size + i (0, 65, 130 and so on for size
    // 64). The product stays equal to x however long the chain is, so values neither overflow nor
    // shrink into denormals.
    for (int i = 0; i < size; ++i) w[static_cast<std::size_t>(i) * size + i] = 1.0f;
    spec.weights = {{"w", coreml::testing::WeightArray::fp32({size, size}, w)}};
    return spec;
}

// A model of chained products with the input to run it on. The folder is declared first, so it
// exists before the bundle is written into it and is destroyed after the model loaded from it.
struct Chain {
    benchsupport::ScratchFolder folder{"half-precision-bench"};
    std::shared_ptr<coreml::MLModel> model;
    std::shared_ptr<coreml::MLDictionaryFeatureProvider> inputs;

    Chain(int products, int size) {
        model = coreml::MLModel::load(coreml::testing::writeBundle(folder.path() / "Chain.mlmodelc", chainSpec(products, size)), {});
        auto x = MLMultiArray::make({size, size}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < x->count(); ++i) x->data<float>()[i] = static_cast<float>(i % 13);
        inputs = std::make_shared<coreml::MLDictionaryFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{"x", coreml::MLFeatureValue(x)}});
    }
};

Chain& smallChain() {
    // Built on first use and then shared. The benchmarks fetch it before their timed loop, so
    // writing and loading the bundle is not measured.
    static Chain chain(400, 64);
    return chain;
}

void chainWithoutScope(benchmark::State& state) {
    auto& chain = smallChain();
    for (auto _ : state) benchmark::DoNotOptimize(chain.model->prediction(*chain.inputs));
}

// The token is not cancelled, so the prediction runs to its end and the difference from
// chainWithoutScope is what the installed scope costs. The scope is made outside the loop, so
// installing it is not part of the time.
void chainInsideScope(benchmark::State& state) {
    auto& chain = smallChain();
    platform::dispatch::CancellationToken token;
    platform::dispatch::CancellationScope scope(token);
    for (auto _ : state) benchmark::DoNotOptimize(chain.model->prediction(*chain.inputs));
}

Chain& largeChain() {
    // With plain matrix multiplication a 512 x 512 product takes 512 times the work of a 64 x 64
    // one, about 268 million floating-point operations. That makes the full chain long enough for
    // an early stop to show.
    static Chain chain(400, 512);
    return chain;
}

void largeChainWhole(benchmark::State& state) {
    auto& chain = largeChain();
    for (auto _ : state) benchmark::DoNotOptimize(chain.model->prediction(*chain.inputs));
}

// Another thread cancels once the tenth product is about to start.
void largeChainCancelled(benchmark::State& state) {
    auto& chain = largeChain();
    for (auto _ : state) {
        // Token, scope and promise are made anew in each iteration: the last token is already
        // cancelled, and a promise can be fulfilled only once.
        platform::dispatch::CancellationToken token;
        platform::dispatch::CancellationScope scope(token);
        std::promise<void> reached;
        std::thread canceller([&] {
            // Blocks until the observer reports step 10. A chain that ends before that step would
            // leave this thread waiting and the join below with it, so the chain must stay longer.
            reached.get_future().wait();
            token.cancel();
        });
        coreml::mil::StepObserver observer([&](std::size_t step, const std::string&) {
            // Tests for equality, not for "at least", because a second set_value would throw.
            if (step == 10) reached.set_value();
        });
        bool cancelled = false;
        try {
            chain.model->prediction(*chain.inputs);
        } catch (const platform::CancellationError&) {
            // The exception is the expected way out. The time covers the first steps, the cancel
            // from the other thread and the unwinding, plus starting and joining that thread.
            cancelled = true;
        }
        canceller.join();
        // A prediction that ran to its end means the cancel had no effect, and its time would pass
        // for a cancelled one.
        if (!cancelled) state.SkipWithError("the chain was not cancelled");
    }
}

// These wrappers fix the path and give each variant a name of its own. main looks the results up
// by these names, so a rename has to be made in both places.
void singleToHalfAutomatic(benchmark::State& state) { singleToHalf(state, HalfConversionPath::automatic); }
void singleToHalfPortable(benchmark::State& state) { singleToHalf(state, HalfConversionPath::portable); }
void halfToSingleAutomatic(benchmark::State& state) { halfToSingle(state, HalfConversionPath::automatic); }
void halfToSinglePortable(benchmark::State& state) { halfToSingle(state, HalfConversionPath::portable); }

BENCHMARK(singleToHalfAutomatic);
BENCHMARK(singleToHalfPortable);
BENCHMARK(castLoopSingleToHalf);
BENCHMARK(halfToSingleAutomatic);
BENCHMARK(halfToSinglePortable);
BENCHMARK(castLoopHalfToSingle);
BENCHMARK(copyElementsSingleToHalf);
BENCHMARK(elementPathSingleToHalf);
BENCHMARK(chainWithoutScope)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(chainInsideScope)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The two runs alternate, so a busy machine's drift hits both alike; the
// fastest and the median of each are compared.
void compareScopeOverhead(int pairs) {
    auto& chain = smallChain();
    std::vector<double> without, inside;
    platform::dispatch::CancellationToken token;
    // At least one pair is needed, since front() is taken from both lists afterwards.
    for (int k = 0; k < pairs; ++k) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(chain.model->prediction(*chain.inputs));
        without.push_back(benchsupport::seconds(std::chrono::steady_clock::now() - start));
        // Installed before the clock starts and removed at the end of the loop body, so the next
        // pass again begins with a prediction outside any scope.
        platform::dispatch::CancellationScope scope(token);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(chain.model->prediction(*chain.inputs));
        inside.push_back(benchsupport::seconds(std::chrono::steady_clock::now() - start));
    }
    std::sort(without.begin(), without.end());
    std::sort(inside.begin(), inside.end());
    // Relative change in percent: 103 against 100 gives 3, and a negative result means a was
    // faster.
    const auto percent = [](double a, double b) { return (a / b - 1) * 100; };
    // The factor 1e6 turns seconds into microseconds. For 300 pairs the median is element 150 of
    // the sorted list, the upper of the two middle ones.
    std::cout << "400-op chain, " << pairs << " alternating pairs: fastest " << without.front() * 1e6 << " us without a scope, "
              << inside.front() * 1e6 << " us inside one (" << percent(inside.front(), without.front()) << " %); median "
              << without[without.size() / 2] * 1e6 << " us and " << inside[inside.size() / 2] * 1e6 << " us ("
              << percent(inside[inside.size() / 2], without[without.size() / 2]) << " %)\n";
}
// Three iterations each, as one pass runs up to 400 large products.
BENCHMARK(largeChainWhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(largeChainCancelled)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Runs the registered benchmarks first, since the figures printed afterwards are worked out from
// the times the reporter collected. compareScopeOverhead does its own timing and does not use the
// reporter.
int main(int argc, char** argv) {
    std::cout << "F16C: " << (platform::dsp::f16cAvailable() ? "yes" : "no") << "\n";
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    const double bytes = static_cast<double>(elements) * 6;
    for (const char* name : {"singleToHalfAutomatic", "singleToHalfPortable", "castLoopSingleToHalf", "halfToSingleAutomatic",
                             "halfToSinglePortable", "castLoopHalfToSingle"}) {
        // Bytes per nanosecond equal GB/s: 12582912 bytes in 1000000 ns are about 12.6. A
        // benchmark without a positive time is passed over, which avoids a division by zero.
        if (figures.time(name) > 0) std::cout << name << ": " << bytes / figures.time(name) << " GB/s\n";
    }
    benchsupport::printRatio(figures, "castLoopSingleToHalf", "singleToHalfAutomatic", " the time (f32 -> f16 speed-up)");
    benchsupport::printRatio(figures, "castLoopHalfToSingle", "halfToSingleAutomatic", " the time (f16 -> f32 speed-up)");
    benchsupport::printRatio(figures, "elementPathSingleToHalf", "copyElementsSingleToHalf", " the time (copyElements speed-up)");
    if (figures.time("chainWithoutScope") > 0 && figures.time("chainInsideScope") > 0) {
        // Both times share a unit, which cancels out; what is left is the extra time as a share of
        // the run without a scope.
        std::cout << "cancellation checks: " << (figures.time("chainInsideScope") / figures.time("chainWithoutScope") - 1) * 100
                  << " % of a 400-op chain\n";
    }
    // Not tied to the collected figures, so it runs even when the two chain benchmarks have none,
    // and then builds the small chain itself.
    compareScopeOverhead(300);
    benchsupport::printRatio(figures, "largeChainCancelled", "largeChainWhole", " of the full chain's time when cancelled at op 10");
    return 0;
}
