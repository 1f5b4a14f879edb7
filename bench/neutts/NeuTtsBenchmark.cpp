// The NeuTTS engine's host work, measured in one run:
// - sampleTopK with k = 50 over 65,536 logits: µs per call, and the ratio to a
//   std::partial_sort of (value, index) pairs that finds the same candidates;
// - seedState at contract size (28 layers of 1,048,576 float32 values per
//   cache into 56 half-precision buffers): GB/s of float32 read;
// - encode of 2 KB of English text with a byte-level tokenizer of letter-pair
//   merges and whole-word merge chains: µs per call.

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/neutts/NeuTtsSynthesizer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <random>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t neuBenchCacheValues = std::int64_t{28} * 1048576;

std::vector<float> neuBenchLogits() {
    std::mt19937_64 generator(5);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> logits(65536);
    for (auto& value : logits) value = normal(generator);
    return logits;
}

void neuSampleTopK50(benchmark::State& state) {
    const auto logits = neuBenchLogits();
    velora::SplitMix64 rng(7);
    for (auto _ : state) benchmark::DoNotOptimize(velora::NeuTtsSynthesizer::sampleTopK(logits, 50, 1.0f, 3, rng));
}
BENCHMARK(neuSampleTopK50)->Unit(benchmark::kMicrosecond);

void neuPartialSortReference(benchmark::State& state) {
    const auto logits = neuBenchLogits();
    std::vector<std::pair<float, std::int64_t>> pairs(logits.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < logits.size(); ++i) pairs[i] = {logits[i], static_cast<std::int64_t>(i)};
        std::partial_sort(pairs.begin(), pairs.begin() + 50, pairs.end(), std::greater<>());
        benchmark::DoNotOptimize(pairs.front());
    }
}
BENCHMARK(neuPartialSortReference)->Unit(benchmark::kMicrosecond);

void neuSeedState28Layers(benchmark::State& state) {
    auto keys = MLMultiArray::make({28, 4, 2048, 128}, MLMultiArrayDataType::float32);
    auto values = MLMultiArray::make({28, 4, 2048, 128}, MLMultiArrayDataType::float32);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-2, 2);
    for (std::int64_t k = 0; k < neuBenchCacheValues; ++k) {
        keys->data<float>()[k] = uniform(generator);
        values->data<float>()[k] = uniform(generator);
    }
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int layer = 0; layer < 28; ++layer) {
        for (const char* prefix : {"kv_k_", "kv_v_"}) {
            buffers[prefix + std::to_string(layer)] = MLMultiArray::make({4, 2048, 128}, MLMultiArrayDataType::float16);
        }
    }
    coreml::MLState decodeState(buffers);
    for (auto _ : state) {
        velora::NeuTtsSynthesizer::seedState(decodeState, *keys, *values);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(neuSeedState28Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tokens per second (items_per_second) on `bytes` of text.
void neuEncode(benchmark::State& state, std::size_t bytes) {
    const std::vector<std::string> words = {"the", "meeting", "notes", "speech", "and", "with", "that", "we",
                                            "agreed", "to", "move", "release", "date", "because", "testing",
                                            "found", "several", "issues", "in", "audio", "it's", "about", "time"};
    benchsupport::ScratchFolder folder("neutts-bench");
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    std::int64_t next = 0;
    const auto add = [&](const std::string& symbol) {
        if (!vocab.contains(symbol)) vocab[symbol] = next++;
    };
    for (const auto& symbol : velora::ByteLevelBpe::bytesToUnicode()) add(symbol);
    for (const auto& word : words) {
        for (const std::string& spelled : {word, " " + word}) {
            const auto symbols = velora::ByteLevelBpe::mapBytes(spelled);
            std::string built = symbols[0];
            for (std::size_t k = 1; k < symbols.size(); ++k) {
                merges.push_back(built + " " + symbols[k]);
                built += symbols[k];
                add(built);
            }
        }
    }
    const nlohmann::json root = {{"model", {{"vocab", vocab}, {"merges", merges}}}};
    std::ofstream(folder.path() / "tokenizer.json") << root.dump();
    const velora::NeuTtsBpeTokenizer tokenizer(folder.path() / "tokenizer.json");
    std::mt19937 generator(3);
    std::string text;
    while (text.size() < bytes) {
        text += words[generator() % words.size()];
        text += generator() % 9 == 0 ? ". " : " ";
    }
    text.resize(bytes);
    for (auto _ : state) {
        const auto ids = tokenizer.encode(text).size();
        benchmark::DoNotOptimize(ids);
        state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(ids));
    }
}
void neuEncode2KB(benchmark::State& state) { neuEncode(state, 2048); }
void neuEncode100KB(benchmark::State& state) { neuEncode(state, 100 * 1024); }
BENCHMARK(neuEncode2KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(neuEncode100KB)->Unit(benchmark::kMillisecond);

// One word of 20 000 "l" with the one merge "l l" (goal: under 100 ms).
void neuEncodeLongWord(benchmark::State& state) {
    benchsupport::ScratchFolder folder("neutts-tokenizer");
    std::ofstream(folder.path() / "tokenizer.json") << R"({"model": {"vocab": {"l": 0, "ll": 1}, "merges": ["l l"]}})";
    const velora::NeuTtsBpeTokenizer tokenizer(folder.path() / "tokenizer.json");
    const std::string word(20000, 'l');
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.encode(word).size());
}
BENCHMARK(neuEncodeLongWord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    if (reporter.has("neuSampleTopK50")) {
        std::cout << "sampleTopK, k 50 over 65536 logits: " << reporter.time("neuSampleTopK50") << " us\n";
    }
    benchsupport::printRatio(reporter, "neuSampleTopK50", "neuPartialSortReference");
    if (reporter.has("neuSeedState28Layers")) {
        const double gigabytes = 2.0 * static_cast<double>(neuBenchCacheValues) * sizeof(float) / 1e9;
        std::cout << "seedState at contract size: " << gigabytes / (reporter.time("neuSeedState28Layers") / 1e3)
                  << " GB/s of float32 read\n";
    }
    if (reporter.has("neuEncode2KB")) std::cout << "encode of 2 KB: " << reporter.time("neuEncode2KB") << " us\n";
    return 0;
}
