// The speaker memory's hot paths.
//
// assignSpeaker/N: one 256-value embedding attached to the closest of N stored
// speakers (10, 100, 1000), refining its voice print; counter assignments/s.
// Reference: a bare scan of N 256-value dot products over the same voice
// prints, so the ratio is the memory's overhead over the comparisons alone.
//
// cosineDistance: two 256-value unit vectors, ns. Reference: a bare 256-value
// dot product.

#include "bench/support/BenchmarkSupport.h"
#include "velora/speaker/SpeakerManager.h"
#include "velora/speaker/SpeakerUtilities.h"
#include "velora/speaker/SpeakerVectors.h"
#include "velora/shared/VDSPOperations.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t dimensions = 256;

// Random directions in 256 dimensions are nearly at right angles, with a typical cosine near 1/16,
// so the stored speakers lie far apart. The same seed and count give the same voices again.
std::vector<std::vector<float>> voices(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<std::vector<float>> result(count, std::vector<float>(dimensions));
    for (auto& voice : result) {
        for (float& element : voice) element = value(generator);
        voice = velora::VDSPOperations::l2Normalize(voice);
    }
    return result;
}

// The voice slightly moved, so it joins its speaker and refines it.
std::vector<std::vector<float>> nearby(const std::vector<std::vector<float>>& stored, unsigned seed) {
    std::mt19937 generator(seed);
    // Noise of 0.02 on 256 elements has a length near 0.32, which leaves a cosine of about 0.95 to
    // the original voice. The result is not normalised again, so its length is about 1.05.
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<std::vector<float>> result = stored;
    for (auto& voice : result) {
        for (float& element : voice) element += noise(generator);
    }
    return result;
}

// Fills a memory with N speakers, then sends it one probe after another. The probes are made from
// the stored voices in order, so probe i belongs to speaker i + 1.
void assignSpeaker(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto stored = voices(count, 3);
    const auto probes = nearby(stored, 4);
    velora::SpeakerManager memory(0.65f, 0.45f, 1.0f, 2.0f);
    for (std::size_t i = 0; i < count; ++i) {
        memory.upsertSpeaker(std::to_string(i + 1), std::nullopt, stored[i], 5.0f, {}, 1, std::nullopt, std::nullopt,
                             false);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        // An assignment can refine the stored voice print, so the memory changes as the loop runs,
        // unlike the fixed prints in bareScan.
        auto speaker = memory.assignSpeaker(probes[next], 2.0f);
        benchmark::DoNotOptimize(speaker);
        // Moving round the probes spreads the assignments over the N speakers instead of refining
        // a single one.
        next = (next + 1) % count;
    }
    // A probe that founded a new speaker would make the scan longer than N, so such a run is
    // reported as an error instead of giving a figure.
    if (memory.speakerCount() != count) state.SkipWithError("an assignment created a speaker");
    state.counters["assignments/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void bareScan(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    // The same seeds as in assignSpeaker, so both start from identical voices and probes.
    const auto stored = voices(count, 3);
    const auto probes = nearby(stored, 4);
    std::size_t next = 0;
    for (auto _ : state) {
        // Below any dot product that can occur here, since the vectors have lengths near 1.
        float best = -2;
        for (const auto& voice : stored) {
            float dot = 0;
            // The probe's length scales its dot products with all voices alike, so leaving it
            // unnormalised does not change which voice is closest.
            for (std::size_t i = 0; i < dimensions; ++i) dot += probes[next][i] * voice[i];
            best = std::max(best, dot);
        }
        benchmark::DoNotOptimize(best);
        next = (next + 1) % count;
    }
}

void cosineDistance(benchmark::State& state) {
    const auto pair = voices(2, 5);
    for (auto _ : state) {
        float distance = velora::SpeakerUtilities::cosineDistance(pair[0], pair[1]);
        benchmark::DoNotOptimize(distance);
    }
}

void bareDotProduct(benchmark::State& state) {
    const auto pair = voices(2, 5);
    for (auto _ : state) {
        float dot = 0;
        for (std::size_t i = 0; i < dimensions; ++i) dot += pair[0][i] * pair[1][i];
        benchmark::DoNotOptimize(dot);
    }
}

// No unit is set, so the library's default of nanoseconds applies, which is what main prints.
BENCHMARK(cosineDistance);
BENCHMARK(bareDotProduct);

}  // namespace

int main(int argc, char** argv) {
    // One name per size: the reporter keeps its figures by function name.
    for (int count : {10, 100, 1000}) {
        const std::string size = std::to_string(count);
        // Registration must come before runBenchmarks. Arg passes the count to state.range(0),
        // while the name carries the size for the lookup below, as in assignSpeaker100.
        benchmark::RegisterBenchmark(("assignSpeaker" + size).c_str(), assignSpeaker)->Arg(count);
        benchmark::RegisterBenchmark(("bareScan" + size).c_str(), bareScan)->Arg(count);
    }
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // These sizes must match the registration loop above; one missing here would be measured but
    // not printed.
    for (const char* size : {"10", "100", "1000"}) {
        const std::string name = std::string("assignSpeaker") + size;
        if (!figures.has(name)) continue;
        std::cout << "assignSpeaker, " << size << " speakers: " << figures.counter(name, "assignments/s")
                  << " assignments/s\n";
        benchsupport::printRatio(figures, name, std::string("bareScan") + size);
    }
    if (figures.has("cosineDistance")) std::cout << "cosineDistance, 256 values: " << figures.time("cosineDistance") << " ns\n";
    benchsupport::printRatio(figures, "cosineDistance", "bareDotProduct");
    return 0;
}
