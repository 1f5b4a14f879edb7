// The streaming timeline and the diarization error rate over one hour.
//
// addChunkStreaming: 4 slots, 45000 frames of 0.08 s fed in chunks of 6
// finalized + 10 tentative frames; counter frames/s. Reference: the same hour
// as one finalized chunk, so the ratio is the cost of streaming it (the
// tentative pass and per-chunk work) over segmenting it once.
//
// derAtTenMilliseconds: one hour of 4 reference and 4 hypothesis speakers on
// a 0.01 s grid, in ms. Reference: the same at 0.1 s (a tenth of the frames);
// a ratio well above 10 means the finer grid has outgrown the caches.

#include "bench/support/BenchmarkSupport.h"
#include "velora/diarizer/core/DiarizationDER.h"
#include "velora/diarizer/core/DiarizerTimeline.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int slots = 4;
constexpr int hourFrames = 45000;  // 3600 s of 0.08 s frames
constexpr int finalizedPerChunk = 6;
constexpr int tentativePerChunk = 10;

// Turns of 0.5 to 10 s handed between the four slots, with some overlap and
// noisy probabilities, frame-major.
std::vector<float> hourOfPredictions(int frames) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> turnFrames(6, 125);
    std::uniform_int_distribution<int> nextSlot(0, slots - 1);
    std::uniform_real_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> values(static_cast<std::size_t>(frames) * slots);
    int slot = 0;
    int left = turnFrames(generator);
    for (int frame = 0; frame < frames; ++frame, --left) {
        if (left == 0) {
            slot = nextSlot(generator);
            left = turnFrames(generator);
        }
        for (int s = 0; s < slots; ++s) {
            const bool speaking = s == slot || (s == (slot + 1) % slots && left < 3);
            values[static_cast<std::size_t>(frame) * slots + s] = speaking ? 1.0f - noise(generator) : noise(generator);
        }
    }
    return values;
}

const std::vector<float>& predictions() {
    static const std::vector<float> values = hourOfPredictions(hourFrames + tentativePerChunk);
    return values;
}

std::vector<velora::DiarizerChunkResult> streamingChunks() {
    const auto& values = predictions();
    std::vector<velora::DiarizerChunkResult> chunks;
    for (int start = 0; start < hourFrames; start += finalizedPerChunk) {
        const auto at = [&](int frame) { return values.begin() + static_cast<std::ptrdiff_t>(frame) * slots; };
        chunks.emplace_back(start, std::vector<float>(at(start), at(start + finalizedPerChunk)), finalizedPerChunk,
                            std::vector<float>(at(start + finalizedPerChunk), at(start + finalizedPerChunk + tentativePerChunk)),
                            tentativePerChunk);
    }
    return chunks;
}

void addChunkStreaming(benchmark::State& state) {
    const auto chunks = streamingChunks();
    std::size_t segments = 0;
    for (auto _ : state) {
        velora::DiarizerTimeline timeline(velora::DiarizerTimelineConfig::sortformerDefault());
        for (const auto& chunk : chunks) segments += timeline.addChunk(chunk).finalizedSegments.size();
        benchmark::DoNotOptimize(segments);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(hourFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void addChunkWholeHour(benchmark::State& state) {
    const auto& values = predictions();
    const velora::DiarizerChunkResult whole(0, std::vector<float>(values.begin(), values.begin() + hourFrames * slots),
                                            hourFrames, {}, 0);
    for (auto _ : state) {
        velora::DiarizerTimeline timeline(velora::DiarizerTimelineConfig::sortformerDefault());
        benchmark::DoNotOptimize(timeline.addChunk(whole).finalizedSegments.size());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(hourFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// An hour of turns between four reference speakers; the hypothesis has other
// labels, boundaries moved by up to 0.3 s and one turn in eight given to the
// wrong speaker.
struct DERPair {
    std::vector<velora::DERSpeakerSegment> ref;
    std::vector<velora::DERSpeakerSegment> hyp;
};

DERPair hourOfTurns() {
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> turnSeconds(0.5, 20.0);
    std::uniform_real_distribution<double> shift(-0.3, 0.3);
    std::uniform_int_distribution<int> speaker(0, 3);
    std::uniform_int_distribution<int> eighth(0, 7);
    DERPair pair;
    for (double start = 0; start < 3600;) {
        const double end = std::min(3600.0, start + turnSeconds(generator));
        const int who = speaker(generator);
        pair.ref.push_back({"ref" + std::to_string(who), start, end});
        const int guessed = eighth(generator) == 0 ? (who + 1) % 4 : who;
        pair.hyp.push_back({"hyp" + std::to_string(3 - guessed), std::max(0.0, start + shift(generator)), end + shift(generator)});
        start = end;
    }
    return pair;
}

void runDER(benchmark::State& state, double frameStep) {
    static const DERPair pair = hourOfTurns();
    double der = 0;
    for (auto _ : state) {
        der = velora::DiarizationDER::compute(pair.ref, pair.hyp, frameStep, 0.25).der;
        benchmark::DoNotOptimize(der);
    }
    state.counters["der"] = der;
}

void derAtTenMilliseconds(benchmark::State& state) { runDER(state, 0.01); }
void derAtHundredMilliseconds(benchmark::State& state) { runDER(state, 0.1); }

BENCHMARK(addChunkStreaming)->Unit(benchmark::kMillisecond);
BENCHMARK(addChunkWholeHour)->Unit(benchmark::kMillisecond);
BENCHMARK(derAtTenMilliseconds)->Unit(benchmark::kMillisecond);
BENCHMARK(derAtHundredMilliseconds)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("addChunkStreaming")) {
        std::cout << "addChunk streaming: " << figures.counter("addChunkStreaming", "frames/s") << " frames/s ("
                  << figures.counter("addChunkStreaming", "frames/s") * 0.08 << "x real time)\n";
    }
    benchsupport::printRatio(figures, "addChunkStreaming", "addChunkWholeHour");
    if (figures.has("derAtTenMilliseconds")) {
        std::cout << "DER, one hour at 0.01 s: " << figures.time("derAtTenMilliseconds") << " ms\n";
    }
    benchsupport::printRatio(figures, "derAtTenMilliseconds", "derAtHundredMilliseconds");
    return 0;
}
