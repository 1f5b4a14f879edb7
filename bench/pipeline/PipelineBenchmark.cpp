// The pipeline's own passes over an hour's meeting, each beside a plain
// reference made in the same run: the speaker of each of 10k words among 2k
// spans of 8 ids (reference: the bare overlap sums of every word and span),
// and the print arbitration of 1k end-to-end spans against 1k offline spans
// (reference: the bare overlap sums of every pair).

#include "bench/support/BenchmarkSupport.h"
#include "tamo/core/Pipeline.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using tamo::Pipeline;
using velora::WordTiming;

// In seconds, the unit of the span and word times below.
constexpr double hour = 3600.0;

// Lays spans at even steps, each filling 90% of its step, so they are sorted and never overlap
// within one list. With 2000 spans the step is 1.8 s: the first runs from 0 to 1.62, the second
// starts at 1.8. The seed fixes the ids, so equal arguments give equal lists.
std::vector<Pipeline::Span> spansOverAnHour(std::size_t count, const char* prefix, int ids, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Pipeline::Span> spans;
    const double step = hour / static_cast<double>(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double start = step * static_cast<double>(k);
        spans.push_back({prefix + std::to_string(random() % ids), start, start + step * 0.9});
    }
    return spans;
}

// With 10000 words one starts every 0.36 s and lasts 0.3 s, so some straddle the gap between two
// spans and some touch only one.
std::vector<WordTiming> wordsOverAnHour(std::size_t count) {
    std::vector<WordTiming> words;
    for (std::size_t k = 0; k < count; ++k) {
        const double start = hour * static_cast<double>(k) / static_cast<double>(count);
        words.push_back({"word", start, start + 0.3});
    }
    return words;
}

// Visits every pair without using the sorted order. A word from 1.44 to 1.74 against a span from 0
// to 1.62 adds 0.18; pairs that are apart give a negative overlap and add nothing.
double overlapSums(const std::vector<Pipeline::Span>& a, const std::vector<Pipeline::Span>& b) {
    double sum = 0;
    for (const auto& x : a) {
        for (const auto& y : b) {
            const double overlap = std::min(x.end, y.end) - std::max(x.start, y.start);
            if (overlap > 0) sum += overlap;
        }
    }
    return sum;
}

void voice10kWords2kSpans(benchmark::State& state) {
    const auto words = wordsOverAnHour(10000);
    const auto spans = spansOverAnHour(2000, "n", 8, 1);
    for (auto _ : state) {
        // One iteration covers all 10000 words, the same amount of work as one iteration of the
        // reference.
        for (const auto& word : words) benchmark::DoNotOptimize(Pipeline::voice(word, spans));
    }
}

void voiceReference(benchmark::State& state) {
    std::vector<Pipeline::Span> words;
    // Words become spans with an empty id, which overlapSums() does not read. The conversion stays
    // outside the timed loop.
    for (const auto& word : wordsOverAnHour(10000)) words.push_back({"", word.startTime, word.endTime});
    const auto spans = spansOverAnHour(2000, "n", 8, 1);
    for (auto _ : state) benchmark::DoNotOptimize(overlapSums(words, spans));
}

void prints1kBy1k(benchmark::State& state) {
    const auto spans = spansOverAnHour(1000, "n", 7, 2);
    // Both lists have 1000 spans, so the k-th spans coincide in time, 3.24 s each, and only their
    // ids differ.
    const auto offline = spansOverAnHour(1000, "v", 12, 3);
    std::map<std::string, std::vector<float>> prints;
    // One print of 256 values for each of the ids v0 to v11 that the offline spans can carry.
    for (int id = 0; id < 12; ++id) prints["v" + std::to_string(id)] = std::vector<float>(256, float(id));
    for (auto _ : state) benchmark::DoNotOptimize(Pipeline::borrowedPrints(spans, offline, prints));
}

void printsReference(benchmark::State& state) {
    const auto spans = spansOverAnHour(1000, "n", 7, 2);
    // The seeds and counts must match those of prints1kBy1k, or the ratio would compare different
    // inputs.
    const auto offline = spansOverAnHour(1000, "v", 12, 3);
    for (auto _ : state) benchmark::DoNotOptimize(overlapSums(spans, offline));
}

BENCHMARK(voice10kWords2kSpans)->Unit(benchmark::kMillisecond);
BENCHMARK(voiceReference)->Unit(benchmark::kMillisecond);
BENCHMARK(prints1kBy1k)->Unit(benchmark::kMillisecond);
BENCHMARK(printsReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "voice10kWords2kSpans", "voiceReference");
    benchsupport::printRatio(figures, "prints1kBy1k", "printsReference");
    return 0;
}
