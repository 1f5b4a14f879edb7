// The NeuTTS engine's host work, measured in one run:
// - sampleTopK with k = 50 over 65,536 logits: µs per call, and the ratio to a
//   std::partial_sort of (value, index) pairs that finds the same candidates;
// - seedState at contract size (28 layers of 1,048,576 float32 values per
//   cache into 56 half-precision buffers): GB/s of float32 read;
// - encode of 2 KB of English text with a byte-level tokenizer of letter-pair
//   merges and whole-word merge chains: µs per call;
// - a synthesis of one sentence and of a paragraph at contract sizes with
//   models that answer at once: host time from the call to its audio, to the
//   first decode step and after the last, per decode step, fresh pages
//   touched per step (goal at most 256, 1 MiB) and per synthesis, peak RSS.

#include "bench/support/AnsweringModel.h"
#include "bench/support/BenchmarkSupport.h"
#include "bench/support/SynthesisStepProbe.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLModelDescription.h"
#include "velora/tts/neutts/NeuTtsPrompt.h"
#include "velora/tts/neutts/NeuTtsSynthesizer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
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

const std::vector<std::string>& neuBenchWords() {
    static const std::vector<std::string> words = {
        "the",     "meeting", "notes",  "speech", "and",   "with",  "that",  "we",    "agreed", "to",   "move",
        "release", "date",    "because", "testing", "found", "several", "issues", "in",  "audio",  "it's", "about",
        "time"};
    return words;
}

// A byte-level vocabulary with merge chains that build every word of the
// list with and without its leading space.
nlohmann::json neuBenchModel() {
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    std::int64_t next = 0;
    const auto add = [&](const std::string& symbol) {
        if (!vocab.contains(symbol)) vocab[symbol] = next++;
    };
    for (const auto& symbol : velora::ByteLevelBpe::bytesToUnicode()) add(symbol);
    for (const auto& word : neuBenchWords()) {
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
    return {{"vocab", vocab}, {"merges", merges}};
}

// Tokens per second (items_per_second) on `bytes` of text.
void neuEncode(benchmark::State& state, std::size_t bytes) {
    const auto& words = neuBenchWords();
    benchsupport::ScratchFolder folder("neutts-bench");
    const nlohmann::json root = {{"model", neuBenchModel()}};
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

// The language model's vocabulary: text tokens as many as a common 0.5 B
// model's (the special tokens among them), then the 65,536 speech tokens.
constexpr std::int64_t neuBenchSpeechZero = 151936;
constexpr std::int64_t neuBenchVocabulary = neuBenchSpeechZero + 65536;
constexpr std::int64_t neuBenchEndOfSpeech = 151900;

// The decoder's state.
const bench::KeyValueState neuBenchState = {28, {4, 2048, 128}};

// Logits over the whole vocabulary, kept from step to step (a real model's
// outputs cost the model, not the host): 30 on one token, 0 elsewhere, so
// top-k draws it every time.
struct NeuBenchLogits {
    std::shared_ptr<MLMultiArray> logits = MLMultiArray::make({1, neuBenchVocabulary}, MLMultiArrayDataType::float32);
    std::int64_t token = 0;

    void point(std::int64_t next) {
        logits->data<float>()[token] = 0;
        token = next;
        logits->data<float>()[token] = 30;
    }
};

// The tokenizer, the four speaker references (200 codes each) and the models
// in a folder that lives as long as the set: the decode model draws speech
// codes 1, 2, ... and the end of speech after `codes` of them, calling
// `probe` on each prediction; the codec gives 480 samples per code.
struct NeuBenchSet {
    benchsupport::ScratchFolder folder{"neutts-synthesis"};
    velora::NeuTtsModels models;
};

std::unique_ptr<NeuBenchSet> neuBenchSet(std::int64_t codes, benchsupport::SynthesisStepProbe& probe) {
    auto set = std::make_unique<NeuBenchSet>();
    const auto& folder = set->folder.path();
    nlohmann::json added = nlohmann::json::array();
    const auto special = [&](const std::string& content, std::int64_t id) {
        added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    special("<|TEXT_PROMPT_START|>", 151890);
    special("<|TEXT_PROMPT_END|>", 151891);
    special("<|SPEECH_GENERATION_START|>", 151892);
    special("<|SPEECH_GENERATION_END|>", neuBenchEndOfSpeech);
    special("<|speech_0|>", neuBenchSpeechZero);
    std::ofstream(folder / "tokenizer.json") << nlohmann::json{{"added_tokens", added}, {"model", neuBenchModel()}}.dump();
    std::filesystem::create_directories(folder / "samples");
    std::vector<std::int64_t> referenceCodes(200);
    for (std::size_t k = 0; k < referenceCodes.size(); ++k) referenceCodes[k] = static_cast<std::int64_t>(k * 37 % 65536);
    for (const char* label : {"preset1", "preset2", "preset3", "preset4"}) {
        std::ofstream(folder / "samples" / (std::string(label) + ".json"))
            << velora::NeuTtsPrompt::SpeakerReference{referenceCodes, "we agreed about the meeting notes"}.toJson();
    }

    auto promptCount = std::make_shared<std::int64_t>(0);
    auto keys = MLMultiArray::make({28, 4, 2048, 128}, MLMultiArrayDataType::float32);
    auto values = MLMultiArray::make({28, 4, 2048, 128}, MLMultiArrayDataType::float32);
    auto prefillLogits = std::make_shared<NeuBenchLogits>();
    prefillLogits->point(neuBenchSpeechZero);
    set->models.prefill = std::make_shared<bench::AnsweringModel>(
        [promptCount, keys, values, prefillLogits](const coreml::MLFeatureProvider& in) {
            *promptCount = static_cast<std::int64_t>(in.featureValue("input_length")->multiArrayValue()->value(0));
            return std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"logits_last", prefillLogits->logits}, {"kv_k", keys}, {"kv_v", values}};
        });
    auto decodeLogits = std::make_shared<NeuBenchLogits>();
    set->models.decode = std::make_shared<bench::AnsweringModel>(
        [promptCount, decodeLogits, codes, &probe](const coreml::MLFeatureProvider& in) {
            const auto step =
                static_cast<std::int64_t>(in.featureValue("cur_len")->multiArrayValue()->value(0)) - *promptCount;
            decodeLogits->point(step + 1 < codes ? neuBenchSpeechZero + (step + 1) % 65536 : neuBenchEndOfSpeech);
            probe.step();
            return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"logits", decodeLogits->logits}};
        },
        neuBenchState);
    auto audio = MLMultiArray::make({1, codes * 480}, MLMultiArrayDataType::float32);
    std::fill_n(audio->data<float>(), audio->count(), 0.25f);
    set->models.codec = std::make_shared<bench::AnsweringModel>([audio](const coreml::MLFeatureProvider&) {
        return std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio", audio}};
    });
    set->models.tokenizer = std::make_shared<const velora::NeuTtsBpeTokenizer>(folder / "tokenizer.json");
    set->models.repoDir = folder;
    return set;
}

// One sentence (150 codes, 3 s of speech) and a paragraph of four sentences
// (1,200 codes, 24 s), both at top-k 50 over the whole vocabulary: host time
// from the call to its audio, which comes all at once, per decode step, and
// fresh memory per step, after one synthesis that warms the heap.
struct NeuBenchText {
    std::string_view text;
    std::int64_t codes;
};
constexpr NeuBenchText neuBenchTexts[] = {
    {"We agreed to move the release date because testing found several issues.", 150},
    {"We agreed to move the release date because testing found several issues in audio capture on older machines. "
     "The team will review the budget for the next quarter. People should write their summary before the meeting. "
     "It's about time we wrote the notes again.",
     1200}};

void neuSynthesisFirstAudio(benchmark::State& state) {
    const auto& [text, codes] = neuBenchTexts[state.range(0)];
    benchsupport::SynthesisStepProbe probe;
    const auto set = neuBenchSet(codes, probe);
    const velora::NeuTtsSynthesizer synthesizer(set->models);
    const auto speak = [&] { return synthesizer.synthesize(text, "preset1", "neutral", 1.0f, 50, 11); };
    benchsupport::measureSyntheses(state, probe, speak, [](const auto& result) { return result.codeCount; }, codes);
}
BENCHMARK(neuSynthesisFirstAudio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
    benchsupport::printSynthesisFigures(reporter, "neuSynthesisFirstAudio/0/iterations:5/real_time",
                                        "synthesis of one sentence, 150 codes");
    benchsupport::printSynthesisFigures(reporter, "neuSynthesisFirstAudio/1/iterations:5/real_time",
                                        "synthesis of a paragraph, 1,200 codes");
    if (reporter.has("neuEncode2KB")) std::cout << "encode of 2 KB: " << reporter.time("neuEncode2KB") << " us\n";
    return 0;
}
