// Figures of engines that speak a text in chunks and return all the audio
// when the call ends: their scripted model leaves a mark as each chunk's pass
// runs, and a call's figures come from those marks.
#pragma once

#include "bench/support/BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace benchsupport {

// Left by the scripted model at the start of a chunk's pass.
struct ChunkMark {
    std::chrono::steady_clock::time_point at;
    std::int64_t pages = 0;
    std::int64_t frames = 0;
};

// One warm call, then one call of `speak` per iteration; counters: the
// first chunk's audio (to its model pass), chunks and frames per call, fresh
// pages per chunk and the worst chunk's, and the peak RSS.
template <typename Speak>
void measureChunkedCalls(benchmark::State& state, std::vector<ChunkMark>& log, const Speak& speak) {
    benchmark::DoNotOptimize(speak());
    double firstAudio = 0;
    std::int64_t chunks = 0, frames = 0, worstChunkPages = 0;
    const auto pages = freshPages();
    for (auto _ : state) {
        log.clear();
        const auto start = std::chrono::steady_clock::now();
        const auto startPages = freshPages();
        benchmark::DoNotOptimize(speak());
        state.PauseTiming();
        if (!log.empty()) firstAudio += seconds(log.front().at - start);
        auto previous = startPages;
        for (const auto& mark : log) {
            worstChunkPages = std::max(worstChunkPages, mark.pages - previous);
            previous = mark.pages;
            frames += mark.frames;
        }
        chunks += static_cast<std::int64_t>(log.size());
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["firstAudioMs"] = 1000 * firstAudio / runs;
    state.counters["chunks"] = static_cast<double>(chunks) / runs;
    state.counters["frames"] = static_cast<double>(frames) / runs;
    state.counters["freshPagesPerChunk"] =
        static_cast<double>(freshPages() - pages) / static_cast<double>(std::max<std::int64_t>(chunks, 1));
    state.counters["worstChunkPages"] = static_cast<double>(worstChunkPages);
    state.counters["peakRssMiB"] = static_cast<double>(processStatusKiB("VmHWM")) / 1024;
}

// "<label> (C chunks, F frames): first chunk's audio made after X ms, all
// audio returned after Y ms, U us per frame; fresh pages P per chunk (worst
// Q); peak RSS R MiB" for a run measured by measureChunkedCalls.
inline void printChunkedCallFigures(const FigureReporter& figures, const std::string& name, std::string_view label) {
    if (!figures.has(name)) return;
    const double frames = figures.counter(name, "frames");
    const double perChunk = figures.counter(name, "freshPagesPerChunk");
    std::cout << label << " (" << figures.counter(name, "chunks") << " chunks, " << frames
              << " frames): first chunk's audio made after " << figures.counter(name, "firstAudioMs")
              << " ms, all audio returned after " << figures.time(name) << " ms, "
              << (frames > 0 ? 1000 * figures.time(name) / frames : 0) << " us per frame; fresh pages " << perChunk
              << " per chunk (worst " << figures.counter(name, "worstChunkPages") << ")"
              << (perChunk <= 256 ? "" : " -- over the goal of 256") << "; peak RSS "
              << figures.counter(name, "peakRssMiB") << " MiB\n";
}

}  // namespace benchsupport
