// The Chatterbox synthesizer's host work around its models:
// - one decode step over 8,194 scores per row: guidance, the alignment
//   analyzer at a text span of 200 and `sample` with topP 1 and 0.9: µs per
//   step (goal under 200 µs at topP 1);
// - runVocoder with a model that answers at once: ms per call (mel cut,
//   phases, 4,320,000 Gaussian values, trimming and fade);
// - a 100-token synthesis at contract sizes (full key-value caches, 60 decode
//   state buffers) with models that answer at once: s per synthesis and the
//   process's peak RSS while it runs (the model set and its answers included);
// - the same for one sentence and for a paragraph: host time from the call to
//   its audio, to the first decode step and after the last, per decode step,
//   fresh pages touched per step (goal at most 256, 1 MiB) and per synthesis.

#include "bench/support/AnsweringModel.h"
#include "bench/support/BenchmarkSupport.h"
#include "bench/support/SynthesisStepProbe.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLState.h"
#include "velora/tts/chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "velora/tts/chatterbox/ChatterboxSynthesizer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>

namespace chatterbox_bench {
std::string tokenizerJson(std::int64_t firstAddedId);
}

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// The decoder's state.
const bench::KeyValueState synthBenchState = {30, {2, 16, 1024, 64}};

constexpr std::int64_t synthBenchVocab = 8194;

std::vector<float> synthBenchScores(std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> scores(2 * synthBenchVocab);
    for (auto& value : scores) value = normal(generator);
    return scores;
}

// Both rows: 30 on `token`, 0 elsewhere.
std::shared_ptr<MLMultiArray> synthBenchPeak(std::int64_t token) {
    auto array = MLMultiArray::make({1, 2, synthBenchVocab}, MLMultiArrayDataType::float32);
    array->data<float>()[token] = 30;
    array->data<float>()[synthBenchVocab + token] = 30;
    return array;
}

void synthBenchDecodeStep(benchmark::State& state, float topP) {
    const auto scores = synthBenchScores(1);
    constexpr std::int64_t textStart = 34, span = 200;
    velora::ChatterboxAlignmentAnalyzer analyzer(textStart, textStart + span, 6562);
    std::vector<std::vector<float>> rows{std::vector<float>(static_cast<std::size_t>(textStart + span + 2), 0.001f)};
    std::vector<std::int64_t> generated{6561};
    std::vector<float> guided;
    velora::SplitMix64 rng(7);
    std::int64_t step = 0;
    for (auto _ : state) {
        rows[0].push_back(0.001f);
        rows[0][static_cast<std::size_t>(textStart + step % span)] = 0.9f;
        velora::ChatterboxSynthesizer::guide(scores, 0.5f, guided);
        analyzer.step(guided, rows, generated.back());
        generated.push_back(velora::ChatterboxSynthesizer::sample(guided, generated, 0.8f, 2.0f, 0.05f, topP, rng));
        if (generated.size() > 900) generated.erase(generated.begin() + 1, generated.end());
        if (rows[0].size() > 1000) rows[0].resize(static_cast<std::size_t>(textStart + span + 2));
        ++step;
        benchmark::DoNotOptimize(generated.back());
    }
}
void decodeStepTopP1(benchmark::State& state) { synthBenchDecodeStep(state, 1.0f); }
void decodeStepTopP09(benchmark::State& state) { synthBenchDecodeStep(state, 0.9f); }
BENCHMARK(decodeStepTopP1)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(decodeStepTopP09)->Unit(benchmark::kMicrosecond)->Iterations(1000);

velora::ChatterboxTables::Table synthBenchTable(std::int64_t rows, std::int64_t cols) {
    return {rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols), 0.01f)};
}

// Both batch rows' logits and the three heads' attention of a decode step,
// kept from step to step: a real model's outputs cost the model, not the host.
struct SynthBenchDecodeOutputs {
    std::shared_ptr<MLMultiArray> logits = MLMultiArray::make({1, 2, synthBenchVocab}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> attention = MLMultiArray::make({1, 3, 1024}, MLMultiArrayDataType::float32);
    std::int64_t token = 0;
    std::int64_t key = 0;

    // Both rows 30 on `token`; every head 0.9 on `key` (none when negative); 0 elsewhere.
    void point(std::int64_t nextToken, std::int64_t nextKey) {
        float* scores = logits->data<float>();
        float* heads = attention->data<float>();
        for (std::int64_t row = 0; row < 2; ++row) scores[row * synthBenchVocab + token] = 0;
        for (std::int64_t head = 0; key >= 0 && head < 3; ++head) heads[head * 1024 + key] = 0;
        token = nextToken;
        key = nextKey;
        for (std::int64_t row = 0; row < 2; ++row) scores[row * synthBenchVocab + token] = 30;
        for (std::int64_t head = 0; key >= 0 && head < 3; ++head) heads[head * 1024 + key] = 0.9f;
    }
};

// The model set at contract sizes: the prefill answers full key-value caches,
// the decode model scores tokens 1, 2, ... and stops after `speechTokens`.
// With a probe, the decode model calls it on each prediction and its
// attention walks along the text, so that it has read it all by then (a
// short text's would end the speech early); without, it attends to nothing.
velora::ChatterboxModels synthBenchModels(std::int64_t speechTokens,
                                          benchsupport::SynthesisStepProbe* probe = nullptr) {
    velora::ChatterboxModels models;
    auto tables = std::make_shared<velora::ChatterboxTables>();
    tables->textEmb = synthBenchTable(2454, 1024);
    tables->speechEmb = synthBenchTable(8194, 1024);
    tables->textPos = synthBenchTable(256, 1024);
    tables->speechPos = synthBenchTable(1024, 1024);
    models.tables = tables;
    auto voice = std::make_shared<velora::ChatterboxTables::Voice>();
    voice->condEmb = synthBenchTable(34, 1024);
    voice->promptTokens.assign(150, 5);
    voice->promptFeat = synthBenchTable(300, 80);
    voice->embedding.assign(192, 0.1f);
    models.voice = voice;

    const benchsupport::ScratchFolder folder("chatterbox-bench");
    std::ofstream(folder.path() / "tokenizer.json") << chatterbox_bench::tokenizerJson(2400);
    auto tokenizer = std::make_shared<velora::ChatterboxTokenizer>(folder.path() / "tokenizer.json");
    tokenizer->validate(tables->textEmb.rows);
    models.tokenizer = tokenizer;

    auto contextLen = std::make_shared<std::int64_t>(0);
    const std::vector<std::int64_t> cache{30, 2, 16, 1024, 64};
    auto keys = MLMultiArray::make(cache, MLMultiArrayDataType::float16);
    auto values = MLMultiArray::make(cache, MLMultiArrayDataType::float16);
    auto prefillLogits = synthBenchPeak(1);
    auto prefillAttention = MLMultiArray::make({1, 3, 2, 1024}, MLMultiArrayDataType::float32);
    models.prefill = std::make_shared<bench::AnsweringModel>(
        [contextLen, keys, values, prefillLogits, prefillAttention](const coreml::MLFeatureProvider& in) {
            *contextLen = static_cast<std::int64_t>(in.featureValue("input_len")->multiArrayValue()->value(0));
            return std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"logits", prefillLogits}, {"align_attn", prefillAttention}, {"kv_k", keys}, {"kv_v", values}};
        });
    auto outputs = std::make_shared<SynthBenchDecodeOutputs>();
    outputs->key = -1;
    models.decode = std::make_shared<bench::AnsweringModel>(
        [contextLen, outputs, speechTokens, probe](const coreml::MLFeatureProvider& in) {
            const auto step =
                static_cast<std::int64_t>(in.featureValue("cur_len")->multiArrayValue()->value(0)) - *contextLen;
            // The conditioning's 34 positions, then the text, then two start-of-speech positions.
            const std::int64_t textCount = *contextLen - 36;
            const std::int64_t read = std::min(textCount - 1, (step + 1) * (textCount - 1) / (speechTokens - 1));
            outputs->point(step + 1 < speechTokens ? step + 2 : 6562, probe ? 34 + read : -1);
            if (probe) probe->step();
            return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"logits", outputs->logits},
                                                                        {"align_attn", outputs->attention}};
        },
        synthBenchState);
    auto mel = MLMultiArray::make({1, 80, 1000}, MLMultiArrayDataType::float32);
    models.flow = std::make_shared<bench::AnsweringModel>([mel](const coreml::MLFeatureProvider&) {
        return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"mel", mel}};
    });
    auto audio = MLMultiArray::make({1, 480000}, MLMultiArrayDataType::float32);
    std::fill_n(audio->data<float>(), audio->count(), 0.5f);
    models.vocoder = std::make_shared<bench::AnsweringModel>([audio](const coreml::MLFeatureProvider&) {
        return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio", audio}};
    });
    return models;
}

void runVocoderHostWork(benchmark::State& state) {
    const velora::ChatterboxSynthesizer synthesizer(synthBenchModels(100));
    auto mel = MLMultiArray::make({1, 80, 1000}, MLMultiArrayDataType::float32);
    velora::SplitMix64 rng(3);
    for (auto _ : state) benchmark::DoNotOptimize(synthesizer.runVocoder(*mel, 200, rng).size());
}
BENCHMARK(runVocoderHostWork)->Unit(benchmark::kMillisecond)->UseRealTime();

void synthesis100Tokens(benchmark::State& state) {
    // Restart the peak-RSS figure, so the other benchmarks' buffers do not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    const velora::ChatterboxSynthesizer synthesizer(synthBenchModels(100));
    for (auto _ : state) {
        const auto result = synthesizer.synthesize("o", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 11);
        if (result.tokenCount != 100) state.SkipWithError("the scripted synthesis did not give 100 tokens");
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["peakRssMiB"] = static_cast<double>(benchsupport::processStatusKiB("VmHWM")) / 1024;
}
BENCHMARK(synthesis100Tokens)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// One sentence (100 speech tokens, 4 s of speech) and a paragraph of four
// sentences (340 tokens, 13.6 s, near the flow model's limit with the voice's
// 150 prompt tokens): host time from the call to its audio, which comes all at
// once, per decode step, and fresh memory per step, after one synthesis that
// warms the heap.
struct SynthBenchText {
    std::string_view text;
    std::int64_t speechTokens;
};
constexpr SynthBenchText synthBenchTexts[] = {
    {"We agreed to move the release date because testing found several issues.", 100},
    {"We agreed to move the release date because testing found several issues in audio capture. The team will "
     "review the budget for the next quarter. People should write their summary before friday morning. Please "
     "move the meeting notes again next week.",
     340}};

void synthesisFirstAudio(benchmark::State& state) {
    const auto& [text, speechTokens] = synthBenchTexts[state.range(0)];
    benchsupport::SynthesisStepProbe probe;
    const velora::ChatterboxSynthesizer synthesizer(synthBenchModels(speechTokens, &probe));
    const auto speak = [&] { return synthesizer.synthesize(text, "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 11); };
    benchsupport::measureSyntheses(state, probe, speak, [](const auto& result) { return result.tokenCount; }, speechTokens);
}
BENCHMARK(synthesisFirstAudio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

namespace chatterbox_bench {

// The summary lines of these benchmarks, printed by the program's main.
void printSynthesisFigures(const benchsupport::FigureReporter& reporter) {
    if (reporter.has("decodeStepTopP1")) {
        const double micros = reporter.time("decodeStepTopP1");
        std::cout << "decode step host work, topP 1: " << micros << " us (goal under 200 us)"
                  << (micros < 200 ? "" : " -- over the goal") << "\n";
    }
    if (reporter.has("decodeStepTopP09")) {
        std::cout << "decode step host work, topP 0.9: " << reporter.time("decodeStepTopP09") << " us\n";
    }
    if (reporter.has("runVocoderHostWork")) {
        std::cout << "runVocoder host work: " << reporter.time("runVocoderHostWork") << " ms\n";
    }
    benchsupport::printSynthesisFigures(reporter, "synthesisFirstAudio/0/iterations:5/real_time",
                                        "synthesis of one sentence, 100 tokens");
    benchsupport::printSynthesisFigures(reporter, "synthesisFirstAudio/1/iterations:5/real_time",
                                        "synthesis of a paragraph, 340 tokens");
    if (reporter.has("synthesis100Tokens")) {
        std::cout << "100-token synthesis with zero-cost models: " << reporter.time("synthesis100Tokens")
                  << " s, peak RSS " << reporter.counter("synthesis100Tokens", "peakRssMiB") << " MiB\n";
    }
}

}  // namespace chatterbox_bench
