// The Chatterbox nano engine's host work, measured in one run:
// - encode of 2 KB of English text with a byte-level tokenizer of letter-pair
//   merges and whole-word merge chains: µs per call;
// - sample with topK 1,000 and topP 0.95 over 6,563 scores (temperature 0.8,
//   penalty 1.2 over 200 earlier tokens): µs per call (goal under 150 µs), and
//   the ratio to a reference that fully sorts the scores for both filters;
// - runVocoder for the extended capacity (8,640,000 Gaussian noise values)
//   with a vocoder that answers at once: ms per call;
// - a 100-token synthesis at contract sizes (full tables, key-value caches
//   and 24 decode state buffers) with models that answer at once: s per
//   synthesis and the process's peak RSS while it runs;
// - the same for one sentence and for a paragraph: host time from the call to
//   its audio, to the first decode step and after the last, per decode step,
//   fresh pages touched per step (goal at most 256, 1 MiB) and per synthesis.

#include "bench/support/AnsweringModel.h"
#include "bench/support/BenchmarkSupport.h"
#include "bench/support/SynthesisStepProbe.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLState.h"
#include "velora/tts/chatterbox/ChatterboxNanoSynthesizer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

const std::vector<std::string>& nanoBenchWords() {
    static const std::vector<std::string> list = {
        "the",   "meeting", "notes",  "speech",  "and",    "with",   "that",    "we",      "agreed", "to",
        "move",  "release", "date",   "because", "testing", "found", "several", "issues",  "in",     "audio",
        "capture", "on",    "older",  "machines", "next",  "week",   "team",    "will",    "review", "budget",
        "for",   "quarter", "it's",   "about",   "time",   "again",  "people",  "should",  "write",  "summary"};
    return list;
}

// vocab.json, merges.txt and added_tokens.json of a GPT-2 style tokenizer:
// the byte alphabet, pairs of frequent letters, and chains that build every
// word of the list with and without its leading space.
void nanoBenchWriteTokenizer(const std::filesystem::path& folder) {
    const auto& chars = velora::ByteLevelBpe::bytesToUnicode();
    nlohmann::json vocab = nlohmann::json::object();
    std::vector<std::string> merges;
    std::int64_t next = 0;
    const auto add = [&](const std::string& symbol) {
        if (!vocab.contains(symbol)) vocab[symbol] = next++;
    };
    for (const auto& symbol : chars) add(symbol);
    const std::string frequent = "etaoinshrdlucmw";
    for (char a : frequent) {
        for (char b : frequent) {
            merges.push_back(std::string(1, a) + " " + std::string(1, b));
            add(std::string(1, a) + b);
        }
    }
    for (const auto& word : nanoBenchWords()) {
        for (const std::string& spelled : {word, " " + word}) {
            auto symbols = velora::ByteLevelBpe::mapBytes(spelled);
            std::string built = symbols[0];
            for (std::size_t k = 1; k < symbols.size(); ++k) {
                merges.push_back(built + " " + symbols[k]);
                built += symbols[k];
                add(built);
            }
        }
    }
    std::ofstream(folder / "vocab.json") << vocab.dump();
    std::ofstream merged(folder / "merges.txt");
    merged << "#version: 0.2\n";
    for (const auto& line : merges) merged << line << "\n";
    std::ofstream(folder / "added_tokens.json") << R"({"<|endoftext|>": 50256})";
}

std::string nanoBenchText(std::size_t bytes = 2048) {
    std::mt19937 generator(3);
    const auto& words = nanoBenchWords();
    std::string text;
    while (text.size() < bytes) {
        text += words[generator() % words.size()];
        text += generator() % 9 == 0 ? ". " : " ";
    }
    text.resize(bytes);
    return text;
}

std::shared_ptr<const velora::ChatterboxNanoTokenizer> nanoBenchTokenizer() {
    static const auto tokenizer = [] {
        benchsupport::ScratchFolder folder("chatterbox-nano-bench");
        nanoBenchWriteTokenizer(folder.path());
        return std::make_shared<const velora::ChatterboxNanoTokenizer>(
            folder.path() / "vocab.json", folder.path() / "merges.txt", folder.path() / "added_tokens.json");
    }();
    return tokenizer;
}

void nanoEncode2KB(benchmark::State& state) {
    const auto tokenizer = nanoBenchTokenizer();
    const auto text = nanoBenchText();
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer->encode(text).size());
}
BENCHMARK(nanoEncode2KB)->Unit(benchmark::kMicrosecond);

// Tokens per second (items_per_second) on 100 KB of text.
void nanoEncode100KB(benchmark::State& state) {
    const auto tokenizer = nanoBenchTokenizer();
    const auto text = nanoBenchText(100 * 1024);
    for (auto _ : state) {
        const auto ids = tokenizer->encode(text).size();
        benchmark::DoNotOptimize(ids);
        state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(ids));
    }
}
BENCHMARK(nanoEncode100KB)->Unit(benchmark::kMillisecond);

// One word of 20 000 "l" with the one merge "l l" (goal: under 100 ms).
void nanoEncodeLongWord(benchmark::State& state) {
    benchsupport::ScratchFolder folder("chatterbox-nano-bench");
    std::ofstream(folder.path() / "vocab.json") << R"({"l": 0, "ll": 1})";
    std::ofstream(folder.path() / "merges.txt") << "l l\n";
    std::ofstream(folder.path() / "added_tokens.json") << "{}";
    const velora::ChatterboxNanoTokenizer tokenizer(folder.path() / "vocab.json", folder.path() / "merges.txt",
                                                    folder.path() / "added_tokens.json");
    const std::string word(20000, 'l');
    for (auto _ : state) benchmark::DoNotOptimize(tokenizer.encode(word).size());
}
BENCHMARK(nanoEncodeLongWord)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<float> nanoBenchScores(std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> scores(6563);
    for (auto& value : scores) value = normal(generator);
    return scores;
}

std::vector<std::int64_t> nanoBenchHistory() {
    std::vector<std::int64_t> generated(200);
    for (std::size_t k = 0; k < generated.size(); ++k) generated[k] = static_cast<std::int64_t>((k * 37) % 6561);
    return generated;
}

// The same filters with a full sort for each: the simple way.
std::int64_t nanoBenchReferenceSample(std::vector<float>& x, const std::vector<std::int64_t>& generated,
                                      float temperature, std::int64_t topK, float topP, float penalty,
                                      velora::SplitMix64& rng) {
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    for (float& value : x) value *= 1 / temperature;
    std::vector<float> sorted(x);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const float threshold = sorted[static_cast<std::size_t>(topK - 1)];
    for (float& value : x) {
        if (value < threshold) value = minusInfinity;
    }
    const float maximum = *std::max_element(x.begin(), x.end());
    std::vector<float> weights(x.size());
    float sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += weights[i] = x[i] == minusInfinity ? 0 : std::exp(x[i] - maximum);
    std::vector<std::int32_t> order(x.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return weights[a] > weights[b]; });
    float total = 0;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        total += weights[order[rank]] / sum;
        if (total >= topP) {
            for (std::size_t later = rank + 1; later < order.size(); ++later) x[order[later]] = minusInfinity;
            break;
        }
    }
    for (const auto id : generated) {
        float& value = x[static_cast<std::size_t>(id)];
        if (std::isfinite(value)) value = value < 0 ? value * penalty : value / penalty;
    }
    const float peak = *std::max_element(x.begin(), x.end());
    sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += weights[i] = x[i] == minusInfinity ? 0 : std::exp(x[i] - peak);
    float target = sum * static_cast<float>(rng.uniform());
    std::int64_t last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(weights[i] > 0)) continue;
        target -= weights[i];
        last = static_cast<std::int64_t>(i);
        if (target <= 0) break;
    }
    return last;
}

void nanoSampleTopK1000TopP095(benchmark::State& state) {
    const auto scores = nanoBenchScores(1);
    const auto generated = nanoBenchHistory();
    velora::SplitMix64 rng(7);
    std::vector<float> work;
    for (auto _ : state) {
        work = scores;
        benchmark::DoNotOptimize(velora::ChatterboxNanoSynthesizer::sample(work, generated, 0.8f, 1000, 0.95f, 1.2f, rng));
    }
}
BENCHMARK(nanoSampleTopK1000TopP095)->Unit(benchmark::kMicrosecond);

void nanoFullSortReferenceSample(benchmark::State& state) {
    const auto scores = nanoBenchScores(1);
    const auto generated = nanoBenchHistory();
    velora::SplitMix64 rng(7);
    std::vector<float> work;
    for (auto _ : state) {
        work = scores;
        benchmark::DoNotOptimize(nanoBenchReferenceSample(work, generated, 0.8f, 1000, 0.95f, 1.2f, rng));
    }
}
BENCHMARK(nanoFullSortReferenceSample)->Unit(benchmark::kMicrosecond);

// The decoder's state.
const bench::KeyValueState nanoBenchState = {12, {12, 1536, 64}};

velora::ChatterboxTables::Table nanoBenchTable(std::int64_t rows, std::int64_t cols) {
    return {rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols), 0.01f)};
}

std::shared_ptr<MLMultiArray> nanoBenchPeak(std::int64_t token) {
    auto array = MLMultiArray::make({1, 1, 6563}, MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), 0.0f);
    array->data<float>()[token] = 30;
    return array;
}

// The decode model's scores, kept from step to step (a real model's outputs
// cost the model, not the host): 30 on one token, 0 elsewhere.
struct NanoBenchDecodeLogits {
    std::shared_ptr<MLMultiArray> logits = nanoBenchPeak(0);
    std::int64_t token = 0;

    void point(std::int64_t next) {
        logits->data<float>()[token] = 0;
        token = next;
        logits->data<float>()[token] = 30;
    }
};

// The model set at contract sizes for `capacity`: the decode model scores
// tokens 1, 2, ... and stops after `speechTokens`, calling `probe` (when
// given) on each prediction.
velora::ChatterboxNanoModels nanoBenchModels(velora::ChatterboxNanoOutputCapacity capacity, std::int64_t speechTokens,
                                             benchsupport::SynthesisStepProbe* probe = nullptr) {
    velora::ChatterboxNanoModels models;
    models.capacity = capacity;
    models.tables = std::make_shared<velora::ChatterboxTables::Nano>(
        velora::ChatterboxTables::Nano{nanoBenchTable(50276, 768), nanoBenchTable(6563, 768)});
    auto voice = std::make_shared<velora::ChatterboxTables::Voice>();
    voice->condEmb = nanoBenchTable(34, 768);
    voice->promptTokens.assign(150, 5);
    voice->promptFeat = nanoBenchTable(300, 80);
    voice->embedding.assign(192, 0.1f);
    models.voice = voice;
    models.tokenizer = nanoBenchTokenizer();

    auto prefillCount = std::make_shared<std::int64_t>(0);
    const std::vector<std::int64_t> cache{12, 12, 1536, 64};
    auto keys = MLMultiArray::make(cache, MLMultiArrayDataType::float16);
    auto values = MLMultiArray::make(cache, MLMultiArrayDataType::float16);
    auto prefillLogits = nanoBenchPeak(1);
    models.prefill = std::make_shared<bench::AnsweringModel>(
        [prefillCount, keys, values, prefillLogits](const coreml::MLFeatureProvider& in) {
            *prefillCount = static_cast<std::int64_t>(in.featureValue("input_len")->multiArrayValue()->value(0));
            return std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"logits", prefillLogits}, {"kv_k", keys}, {"kv_v", values}};
        });
    auto decodeLogits = std::make_shared<NanoBenchDecodeLogits>();
    models.decode = std::make_shared<bench::AnsweringModel>(
        [prefillCount, speechTokens, decodeLogits, probe](const coreml::MLFeatureProvider& in) {
            const auto step =
                static_cast<std::int64_t>(in.featureValue("cur_len")->multiArrayValue()->value(0)) - *prefillCount;
            decodeLogits->point(step + 1 < speechTokens ? step + 2 : 6562);
            if (probe) probe->step();
            return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"logits", decodeLogits->logits}};
        },
        nanoBenchState);
    const std::int64_t frames = velora::melFrameBucket(capacity);
    auto mel = MLMultiArray::make({1, 80, frames}, MLMultiArrayDataType::float32);
    models.flow = std::make_shared<bench::AnsweringModel>([mel](const coreml::MLFeatureProvider&) {
        return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"mel", mel}};
    });
    auto audio = MLMultiArray::make({1, frames * 480}, MLMultiArrayDataType::float32);
    std::fill_n(audio->data<float>(), audio->count(), 0.5f);
    models.vocoder = std::make_shared<bench::AnsweringModel>([audio](const coreml::MLFeatureProvider&) {
        return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio", audio}};
    });
    return models;
}

void nanoRunVocoderExtended(benchmark::State& state) {
    const velora::ChatterboxNanoSynthesizer synthesizer(
        nanoBenchModels(velora::ChatterboxNanoOutputCapacity::extended, 100));
    auto mel = MLMultiArray::make({1, 80, 2000}, MLMultiArrayDataType::float32);
    velora::SplitMix64 rng(3);
    for (auto _ : state) benchmark::DoNotOptimize(synthesizer.runVocoder(*mel, 200, rng).size());
}
BENCHMARK(nanoRunVocoderExtended)->Unit(benchmark::kMillisecond)->UseRealTime();

void nanoSynthesis100Tokens(benchmark::State& state) {
    // Restart the peak-RSS figure, so the other benchmarks' buffers do not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    const velora::ChatterboxNanoSynthesizer synthesizer(
        nanoBenchModels(velora::ChatterboxNanoOutputCapacity::standard, 100));
    for (auto _ : state) {
        const auto result = synthesizer.synthesize("the meeting notes", 0.8f, 1000, 0.95f, 1.2f, 11);
        if (result.tokenCount != 103) state.SkipWithError("the scripted synthesis did not give 100 tokens");
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["peakRssMiB"] = static_cast<double>(benchsupport::processStatusKiB("VmHWM")) / 1024;
}
BENCHMARK(nanoSynthesis100Tokens)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// One sentence (100 speech tokens, 4 s of speech, standard capacity) and a
// paragraph of five sentences (800 tokens, 32 s, extended capacity): host
// time from the call to its audio, which comes all at once, per decode step,
// and fresh memory per step, after one synthesis that warms the heap.
struct NanoBenchText {
    std::string_view text;
    std::int64_t speechTokens;
    velora::ChatterboxNanoOutputCapacity capacity;
};
constexpr NanoBenchText nanoBenchTexts[] = {
    {"We agreed to move the release date because testing found several issues.", 100,
     velora::ChatterboxNanoOutputCapacity::standard},
    {"We agreed to move the release date because testing found several issues in audio capture on older machines. "
     "The team will review the budget for the next quarter. People should write their summary before the meeting. "
     "It's about time we wrote the notes again. The release will move to next week.",
     800, velora::ChatterboxNanoOutputCapacity::extended}};

void nanoSynthesisFirstAudio(benchmark::State& state) {
    const auto& [text, speechTokens, capacity] = nanoBenchTexts[state.range(0)];
    benchsupport::SynthesisStepProbe probe;
    const velora::ChatterboxNanoSynthesizer synthesizer(nanoBenchModels(capacity, speechTokens, &probe));
    const auto speak = [&] { return synthesizer.synthesize(text, 0.8f, 1000, 0.95f, 1.2f, 11); };
    // The nano synthesis counts three tokens beyond the scripted speech tokens.
    benchsupport::measureSyntheses(state, probe, speak, [](const auto& result) { return result.tokenCount; },
                                   speechTokens + 3);
}
BENCHMARK(nanoSynthesisFirstAudio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter reporter;
    if (!benchsupport::runBenchmarks(argc, argv, reporter)) return 1;
    if (reporter.has("nanoEncode2KB")) std::cout << "encode of 2 KB: " << reporter.time("nanoEncode2KB") << " us\n";
    if (reporter.has("nanoSampleTopK1000TopP095")) {
        const double micros = reporter.time("nanoSampleTopK1000TopP095");
        std::cout << "sample, topK 1000 and topP 0.95 over 6563 scores: " << micros << " us (goal under 150 us)"
                  << (micros < 150 ? "" : " -- over the goal") << "\n";
    }
    benchsupport::printRatio(reporter, "nanoSampleTopK1000TopP095", "nanoFullSortReferenceSample");
    if (reporter.has("nanoRunVocoderExtended")) {
        std::cout << "runVocoder, extended capacity (8,640,000 Gaussians): " << reporter.time("nanoRunVocoderExtended")
                  << " ms\n";
    }
    benchsupport::printSynthesisFigures(reporter, "nanoSynthesisFirstAudio/0/iterations:5/real_time",
                                        "synthesis of one sentence, 100 tokens, standard capacity");
    benchsupport::printSynthesisFigures(reporter, "nanoSynthesisFirstAudio/1/iterations:5/real_time",
                                        "synthesis of a paragraph, 800 tokens, extended capacity");
    if (reporter.has("nanoSynthesis100Tokens")) {
        std::cout << "100-token synthesis with zero-cost models: " << reporter.time("nanoSynthesis100Tokens")
                  << " s, peak RSS " << reporter.counter("nanoSynthesis100Tokens", "peakRssMiB") << " MiB\n";
    }
    return 0;
}
