// The Chatterbox front end and decode set-up, measured in one run:
// - encode of 2 KB of English text with a tokenizer of 23 language tags,
//   letter-pair merges and whole-word merge chains: µs per call;
// - seedState at contract size (30 layers of 2,097,152 values, float32 key and
//   value caches into 60 half-precision buffers, 126 M values) against a plain
//   float-to-half cast loop over the same values and buffers: GB/s of values
//   read and the ratio (goal at least 0.8 of the loop's speed);
// - the alignment analyzer's step with a text span of 200, over the 1,000 rows
//   after the first 1,000, before and after the text is complete: µs per call.

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"
#include "velora/tts/chatterbox/ChatterboxTokenizer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

const std::vector<std::string>& benchWords() {
    static const std::vector<std::string> list = {
        "the",    "meeting", "notes",   "speech", "and",    "with",   "that",     "we",      "agreed",
        "to",     "move",    "release", "date",   "because", "testing", "found",  "several", "issues",
        "in",     "audio",   "capture", "on",     "older",  "machines", "next",   "week",    "team",
        "will",   "review",  "budget",  "for",    "quarter", "it's",   "about",   "time",    "again",
        "people", "should",  "write",   "their",  "summary", "before", "friday",  "morning", "please"};
    return list;
}

}  // namespace

namespace chatterbox_bench {

// A tokenizer file: letters and punctuation, every pair of frequent letters,
// merge chains that build each word of the list, 23 language tags and the
// usual special tokens, the tags and special tokens from `firstAddedId` on.
// The synthesis benchmarks speak with it too, all its ids inside the text table.
std::string tokenizerJson(std::int64_t firstAddedId) {
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    std::int64_t next = 0;
    const auto add = [&](const std::string& symbol) {
        if (!vocab.contains(symbol)) vocab[symbol] = next++;
    };
    add("[UNK]");
    for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c));
    for (const char* p : {".", ",", "!", "?", "'", "-"}) add(p);
    const std::string frequent = "etaoinshrdlucmw";
    for (char a : frequent) {
        for (char b : frequent) {
            merges.push_back(std::string(1, a) + " " + std::string(1, b));
            add(std::string(1, a) + b);
        }
    }
    for (const auto& word : benchWords()) {
        std::string built(1, word[0]);
        for (std::size_t i = 1; i < word.size(); ++i) {
            merges.push_back(built + " " + word[i]);
            built += word[i];
            add(built);
        }
    }
    nlohmann::json added = nlohmann::json::array();
    std::int64_t id = firstAddedId;
    for (const char* tag : {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi", "it", "ms", "nl", "no", "pl", "pt",
                            "sv", "sw", "tr", "zh", "ja", "he", "ko", "ru"}) {
        added.push_back({{"id", id++}, {"content", std::string("[") + tag + "]"}});
    }
    for (const char* special : {"[SPACE]", "[UNK]", "[START]", "[STOP]", "[PAD]"}) {
        added.push_back({{"id", special == std::string("[UNK]") ? 0 : id++}, {"content", special}});
    }
    return nlohmann::json{{"model", {{"vocab", vocab}, {"merges", merges}}}, {"added_tokens", added}}.dump();
}

}  // namespace chatterbox_bench

namespace {

std::string benchText(std::size_t bytes = 2048) {
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> pick(0, benchWords().size() - 1);
    std::uniform_int_distribution<int> punctuation(0, 11);
    std::string text;
    while (text.size() < bytes) {
        text += benchWords()[pick(random)];
        const int mark = punctuation(random);
        text += mark == 0 ? ". " : mark == 1 ? ", " : " ";
    }
    text.resize(bytes);
    return text;
}

void encode2KB(benchmark::State& state) {
    benchsupport::ScratchFolder folder("chatterbox-tokenizer");
    const auto file = folder.path() / "tokenizer.json";
    std::ofstream(file) << chatterbox_bench::tokenizerJson(2454);
    const velora::ChatterboxTokenizer tokenizer(file);
    const std::string text = velora::ChatterboxTokenizer::puncNorm(benchText());
    std::size_t ids = 0;
    for (auto _ : state) ids = tokenizer.encode(text, "en").size();
    state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(encode2KB)->Unit(benchmark::kMicrosecond);

// Tokens per second (items_per_second) on 100 KB of text.
void encode100KB(benchmark::State& state) {
    benchsupport::ScratchFolder folder("chatterbox-tokenizer");
    const auto file = folder.path() / "tokenizer.json";
    std::ofstream(file) << chatterbox_bench::tokenizerJson(2454);
    const velora::ChatterboxTokenizer tokenizer(file);
    const std::string text = velora::ChatterboxTokenizer::puncNorm(benchText(100 * 1024));
    std::size_t ids = 0;
    for (auto _ : state) {
        ids = tokenizer.encode(text, "en").size();
        state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(ids));
    }
    state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(encode100KB)->Unit(benchmark::kMillisecond);

// One word of 20 000 "l" with the one merge "l l" (goal: under 100 ms).
void encodeLongWord(benchmark::State& state) {
    benchsupport::ScratchFolder folder("chatterbox-tokenizer");
    const auto file = folder.path() / "tokenizer.json";
    std::ofstream(file) << R"({"model": {"vocab": {"[UNK]": 0, "l": 1, "ll": 2}, "merges": ["l l"]}})";
    const velora::ChatterboxTokenizer tokenizer(file);
    const std::string word(20000, 'l');
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.encode(word, "en").size());
}
BENCHMARK(encodeLongWord)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr std::int64_t benchLayers = 30;
constexpr std::int64_t benchLayerElements = 2097152;
constexpr std::int64_t benchValues = 2 * benchLayers * benchLayerElements;

// The prefill's two caches and a decode state, made once for both seeding benchmarks.
struct SeedingInputs {
    std::shared_ptr<MLMultiArray> keys;
    std::shared_ptr<MLMultiArray> values;
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    std::unique_ptr<coreml::MLState> state;
};

SeedingInputs& seedingInputs() {
    static SeedingInputs inputs = [] {
        SeedingInputs made;
        const std::vector<std::int64_t> shape = {benchLayers, 2, 16, 1024, 64};
        made.keys = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        made.values = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        float* k = made.keys->data<float>();
        float* v = made.values->data<float>();
        for (std::int64_t i = 0; i < benchLayers * benchLayerElements; ++i) {
            k[i] = static_cast<float>(i % 4099) * 0.013f - 20.0f;
            v[i] = static_cast<float>(i % 3001) * -0.021f + 30.0f;
        }
        for (std::int64_t n = 0; n < benchLayers; ++n) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) {
                made.buffers[prefix + std::to_string(n)] =
                    MLMultiArray::make({2, 16, 1024, 64}, MLMultiArrayDataType::float16);
            }
        }
        made.state = std::make_unique<coreml::MLState>(made.buffers);
        return made;
    }();
    return inputs;
}

void seedState30Layers(benchmark::State& state) {
    auto& inputs = seedingInputs();
    for (auto _ : state) {
        velora::ChatterboxMLSupport::seedState(*inputs.state, *inputs.keys, *inputs.values, benchLayers,
                                               benchLayerElements);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * benchValues * static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(seedState30Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

[[gnu::noinline]] void benchCastLoop(const float* from, _Float16* to, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) to[i] = static_cast<_Float16>(from[i]);
}

void plainCastLoop30Layers(benchmark::State& state) {
    auto& inputs = seedingInputs();
    for (auto _ : state) {
        for (std::int64_t n = 0; n < benchLayers; ++n) {
            const std::int64_t offset = n * benchLayerElements;
            benchCastLoop(inputs.keys->data<float>() + offset,
                          inputs.buffers.at("kv_k_" + std::to_string(n))->data<_Float16>(), benchLayerElements);
            benchCastLoop(inputs.values->data<float>() + offset,
                          inputs.buffers.at("kv_v_" + std::to_string(n))->data<_Float16>(), benchLayerElements);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * benchValues * static_cast<std::int64_t>(sizeof(float)));
}
BENCHMARK(plainCastLoop30Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::int64_t benchTextStart = 34;
constexpr std::int64_t benchSpan = 200;
constexpr int benchWarmRows = 1000;

// A decode row of the whole context with its attention on text position `peakAt`.
std::vector<float> benchRow(std::int64_t peakAt, float value) {
    std::vector<float> row(1024, 0.0001f);
    row[static_cast<std::size_t>(benchTextStart + peakAt)] = value;
    return row;
}

bool analyzerForced(const std::vector<float>& scores) { return scores[6562] == 32768.0f; }

// Steps an analyzer through 1,000 rows, then measures the next 1,000 steps.
// Before completion the attention creeps along the first half of the text;
// after it, it rests faintly on the last position (no forced stop).
void analyzerStep(benchmark::State& state, bool complete) {
    velora::ChatterboxAlignmentAnalyzer analyzer(benchTextStart, benchTextStart + benchSpan, 6562);
    std::vector<float> scores(8194, 0.5f);
    const auto peakFor = [&](std::int64_t call) {
        return complete ? std::min<std::int64_t>(call, benchSpan - 1) : std::min<std::int64_t>(call / 8, 150);
    };
    std::vector<std::vector<float>> rows(2, benchRow(0, 0.9f));
    for (std::int64_t call = 0; call < benchWarmRows; ++call) {
        analyzer.step(scores, rows, std::nullopt);
        rows.assign(1, benchRow(peakFor(call + 1), call + 1 >= benchSpan ? 0.001f : 0.9f));
    }
    if (analyzer.complete() != complete) state.SkipWithError("the warm-up did not reach the intended state");
    std::vector<std::vector<std::vector<float>>> measured;
    for (std::int64_t call = benchWarmRows; call < 2 * benchWarmRows; ++call) {
        measured.push_back({benchRow(peakFor(call), complete ? 0.001f : 0.9f)});
    }
    std::size_t next = 0;
    for (auto _ : state) analyzer.step(scores, measured[next++ % measured.size()], std::nullopt);
    if (analyzer.complete() != complete || analyzerForced(scores)) state.SkipWithError("the stop was forced");
}

void analyzerStepBeforeCompletion(benchmark::State& state) { analyzerStep(state, false); }
void analyzerStepAfterCompletion(benchmark::State& state) { analyzerStep(state, true); }
BENCHMARK(analyzerStepBeforeCompletion)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(analyzerStepAfterCompletion)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

namespace chatterbox_bench {
void printSynthesisFigures(const benchsupport::FigureReporter& reporter);
}

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    if (reporter.has("encode2KB")) std::cout << "encode of 2 KB: " << reporter.time("encode2KB") << " us\n";
    if (reporter.has("seedState30Layers")) {
        const double gigabytes = static_cast<double>(benchValues) * sizeof(float) / 1e9;
        std::cout << "seedState of " << benchValues << " values: " << gigabytes / (reporter.time("seedState30Layers") / 1e3)
                  << " GB/s of float32 read\n";
    }
    if (reporter.has("seedState30Layers") && reporter.has("plainCastLoop30Layers")) {
        const double ratio = reporter.ratio("plainCastLoop30Layers", "seedState30Layers");
        std::cout << "seedState speed / plain cast loop speed: " << ratio << " (goal at least 0.8)"
                  << (ratio >= 0.8 ? "" : " -- under the goal") << "\n";
    }
    for (const char* name : {"analyzerStepBeforeCompletion", "analyzerStepAfterCompletion"}) {
        if (reporter.has(name)) std::cout << name << ": " << reporter.time(name) << " us per step\n";
    }
    chatterbox_bench::printSynthesisFigures(reporter);
    return 0;
}
