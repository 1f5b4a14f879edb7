// The Nemotron mel front end on one 2240 ms chunk (35840 samples), against the
// spectrogram engine alone, which shows what the band-major transpose costs;
// Tokenizer::decode of 1000 ids in ns per id, against a plain loop that joins
// the pieces; and the zero encoder caches of the default Nemotron shapes.
#include "bench/support/BenchmarkSupport.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <utility>

namespace {

constexpr std::size_t chunkSamples = 35840;
constexpr std::size_t idCount = 1000;
// Ids are drawn modulo this count, and the vocabulary file gets the keys 0 to 1023, so each lookup
// in the decode benchmarks finds a piece.
constexpr int vocabularySize = 1024;

// The fixed seed and the static make one set of samples that both mel benchmarks read, so their
// ratio compares equal input.
const std::vector<float>& chunk() {
    static const auto samples = [] {
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        std::vector<float> values(chunkSamples);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A 220 Hz tone at 16 kHz under weak noise. The phase is worked out in double because
            // float would lose precision as i grows towards 35840.
            values[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / 16000.0)) + noise(random);
        }
        return values;
    }();
    return samples;
}

// Ids divisible by 3 get the three-byte prefix: id 4 gives plain p4, id 3 gives the prefix and
// then p3. Wrapping "p" in std::string is what lets + join it to the pointer the ternary yields.
std::string pieceOf(int id) { return (id % 3 == 0 ? "\xE2\x96\x81" : "") + std::string("p") + std::to_string(id); }

// The folder is declared first, so it exists before the constructor body writes into it and is
// destroyed after the tokenizer.
struct Vocabulary {
    benchsupport::ScratchFolder folder{"streaming-asr-bench"};
    std::unique_ptr<velora::Tokenizer> tokenizer;
    std::vector<std::int64_t> ids;

    Vocabulary() {
        const auto path = folder.path() / "vocab.json";
        {
            // The inner scope closes the stream, so the whole file is on disk before the tokenizer
            // reads it.
            std::ofstream out(path);
            out << "{";
            // The separator goes before each entry except id 0, which leaves no trailing comma to
            // break the JSON.
            for (int id = 0; id < vocabularySize; ++id) out << (id ? ", " : "") << '"' << id << "\": \"" << pieceOf(id) << '"';
            out << "}";
        }
        tokenizer = std::make_unique<velora::Tokenizer>(path);
        std::mt19937 random(7);
        // 1024 divides the generator's range of 2^32, so the modulo favours no id.
        for (std::size_t i = 0; i < idCount; ++i) ids.push_back(std::int64_t(random() % vocabularySize));
    }
};

// Built on the first call, which both benchmarks make before their timed loops, so writing and
// loading the vocabulary is not measured.
const Vocabulary& vocabulary() {
    static const Vocabulary value;
    return value;
}

void melSpectrogram(benchmark::State& state) {
    auto extractor = velora::NemotronMelExtractor::make(128);
    for (auto _ : state) benchmark::DoNotOptimize(extractor.melSpectrogram(chunk()));
}

void computeFlatTransposed(benchmark::State& state) {
    auto extractor = velora::NemotronMelExtractor::make(128);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            extractor.mel->computeFlatTransposed(chunk(), 0.0f, velora::AudioMelSpectrogram::PaddingMode::center));
    }
}

void tokenizerDecode(benchmark::State& state) {
    const auto& input = vocabulary();
    for (auto _ : state) benchmark::DoNotOptimize(input.tokenizer->decode(input.ids));
    // The rate is ids per second over the run, and kInvert turns it into seconds per id: 5 µs per
    // iteration over 1000 ids shows as 5n.
    state.counters["s_per_id"] = benchmark::Counter(double(idCount), benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

// Only the joining of the pieces, with the lookup the tokenizer also does.
void plainConcatenation(benchmark::State& state) {
    const auto& input = vocabulary();
    const auto& pieces = input.tokenizer->vocabulary();
    for (auto _ : state) {
        // A fresh string for each iteration with no reserve, so the cost of growing it is part of
        // the baseline.
        std::string text;
        for (std::int64_t id : input.ids) {
            auto found = pieces.find(id);
            if (found != pieces.end()) text += found->second;
        }
        benchmark::DoNotOptimize(text);
    }
    state.counters["s_per_id"] = benchmark::Counter(double(idCount), benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

void createInitialCaches(benchmark::State& state) {
    // The two large caches hold 24 * 70 * 1024 = 1720320 and 24 * 1024 * 8 = 196608 elements, so
    // the time is mostly that of allocating and clearing memory.
    const velora::EncoderCacheManager::CacheConfig config{
        .channelShape = {1, 24, 70, 1024}, .timeShape = {1, 24, 1024, 8}, .lenShape = {1}};
    for (auto _ : state) benchmark::DoNotOptimize(velora::EncoderCacheManager::createInitialCaches(config));
}

BENCHMARK(melSpectrogram)->Unit(benchmark::kMicrosecond);
BENCHMARK(computeFlatTransposed)->Unit(benchmark::kMicrosecond);
BENCHMARK(tokenizerDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainConcatenation)->Unit(benchmark::kMicrosecond);
BENCHMARK(createInitialCaches)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "melSpectrogram", "computeFlatTransposed", " (cost of the transpose)");
    benchsupport::printRatio(figures, "tokenizerDecode", "plainConcatenation");
    benchsupport::printRatio(figures, "processChunkFused", "processChunkTwoModels");
    benchsupport::printRatio(figures, "argMax", "maxElement");
    // Both sides are in microseconds: 56000 per chunk gives 56000 / 1.12e6 = 0.05, and a value
    // below 1 keeps up with live audio.
    for (const char* name : {"processChunkFused", "processChunkTwoModels"}) {
        // A 1120 ms chunk: the real-time factor is the time per chunk over 1.12 s.
        if (figures.has(name)) std::cout << name << ": real-time factor " << figures.time(name) / 1.12e6 << "\n";
    }
    // Host time and fresh memory per chunk of the live recognisers, the goal
    // being at most 1 MiB (256 pages) of fresh memory per chunk.
    const std::pair<const char*, const char*> liveChunks[] = {{"eouChunk160", "end-of-utterance, 160 ms chunk"},
                                                              {"processChunkFused", "English Nemotron, fused"},
                                                              {"processChunkTwoModels", "English Nemotron, two models"}};
    for (const auto& [name, label] : liveChunks) {
        // A benchmark filter can leave a name without figures, so it is checked before its time or
        // counter is read.
        if (!figures.has(name)) continue;
        // 256 pages make 1 MiB with pages of 4 KiB. Exactly 256 still meets the goal, and going
        // over it changes the printed line but not the exit code.
        const double pages = figures.counter(name, "fresh_pages");
        std::cout << label << ": " << figures.time(name) << " us host time per chunk, " << pages
                  << " fresh pages per chunk" << (pages <= 256 ? "" : " -- over the goal of 256") << "\n";
    }
    // Times are in microseconds per 1000 ids, which is nanoseconds per id.
    for (const char* name : {"tokenizerDecode", "plainConcatenation"}) {
        if (figures.has(name)) std::cout << name << ": " << figures.time(name) << " ns per id\n";
    }
    return 0;
}
