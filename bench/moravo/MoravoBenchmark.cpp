// The Moravo host work, measured in one run:
// - noise for 4000 frames (2.4 M values): ns per value (goal: all of it in at most 40 ms);
// - expand of 224 + 512 channels from 512 phonemes to 4000 frames;
// - one chunk at T 512 and F 4000 with models that cost nothing;
// - speaking one sentence and a paragraph through the manager with such
//   models: host time to the first chunk's audio and per frame, fresh memory
//   per chunk, and the peak resident memory (--strict-allocator: with every
//   large block given back to the system when freed, as below).

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkMarks.h"
#include "bench/support/StatelessBenchModel.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/Unicode.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/moravo/MoravoManager.h"
#include "velora/tts/moravo/Pipeline/MoravoSynthesizer.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t benchTokens = 512;
constexpr std::int64_t benchFrames = 4000;

// 512 phonemes whose durations sum to 4000 frames.
std::vector<std::int64_t> benchCounts() {
    std::vector<std::int64_t> counts(benchTokens, benchFrames / benchTokens);
    for (std::int64_t i = 0; i < benchFrames % benchTokens; ++i) ++counts[static_cast<std::size_t>(i)];
    return counts;
}

// Answers every prediction with the same prepared outputs.
class FixedOutputModel : public benchsupport::StatelessBenchModel {
public:
    explicit FixedOutputModel(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> outputs) {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (auto& [name, array] : outputs) features.emplace(name, coreml::MLFeatureValue::make(array));
        outputs_ = std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(features));
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }

private:
    std::shared_ptr<coreml::MLFeatureProvider> outputs_;
};

std::shared_ptr<coreml::MLMultiArray> benchArray(std::vector<std::int64_t> shape, float value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), value);
    return array;
}

void BM_MoravoNoise4000Frames(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(benchFrames) * 600;
    for (auto _ : state) benchmark::DoNotOptimize(velora::MoravoSynthesizer::noise(42, count));
    state.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(count),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_MoravoNoise4000Frames)->Unit(benchmark::kMillisecond);

void BM_MoravoExpand736Channels(benchmark::State& state) {
    const auto counts = benchCounts();
    const std::vector<float> prosody(224 * benchTokens, 0.5F);
    const std::vector<float> text(512 * benchTokens, 0.25F);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::MoravoSynthesizer::expand(prosody, 224, counts));
        benchmark::DoNotOptimize(velora::MoravoSynthesizer::expand(text, 512, counts));
    }
}
BENCHMARK(BM_MoravoExpand736Channels)->Unit(benchmark::kMillisecond);

void BM_MoravoChunkHostWork(benchmark::State& state) {
    const auto counts = benchCounts();
    auto duration = benchArray({1, benchTokens}, 0.0F);
    for (std::int64_t i = 0; i < benchTokens; ++i) duration->data<float>()[i] = static_cast<float>(counts[i]);
    FixedOutputModel text({{"duration", duration},
                           {"d", benchArray({1, 224, benchTokens}, 0.5F)},
                           {"asr_tok", benchArray({1, 512, benchTokens}, 0.25F)}});
    FixedOutputModel acoustic({{"audio", benchArray({1, benchFrames * 600}, 0.0F)}});
    const std::vector<std::int32_t> ids(benchTokens, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::MoravoSynthesizer::synthesize(ids, 1.0F, 7, text, acoustic));
    }
}
BENCHMARK(BM_MoravoChunkHostWork)->Unit(benchmark::kMillisecond);

// --- Speaking through the manager, with models that cost nothing ---

// When each acoustic run (one per chunk) came, and the pages the process had
// touched by then.
// Three frames per phoneme; outputs made once per input length and kept, so
// only the first call of a length costs anything.
class MoravoSizedModel : public benchsupport::StatelessBenchModel {
public:
    explicit MoravoSizedModel(bool acoustic, std::vector<benchsupport::ChunkMark>* log = nullptr)
        : acoustic_(acoustic), log_(log) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions&) const override {
        const auto input = inputs.featureValue(acoustic_ ? "noise" : "input_ids")->multiArrayValue();
        const std::int64_t length = input->shape().back();
        if (log_) log_->push_back({std::chrono::steady_clock::now(), benchsupport::freshPages(), length / 600});
        auto& outputs = outputs_[length];
        if (!outputs) outputs = acoustic_ ? acousticOutputs(length) : textOutputs(length);
        return outputs;
    }

private:
    static std::shared_ptr<coreml::MLFeatureProvider> provide(
        std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> arrays) {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (auto& [name, array] : arrays) features.emplace(name, coreml::MLFeatureValue::make(array));
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(features));
    }
    static std::shared_ptr<coreml::MLFeatureProvider> textOutputs(std::int64_t tokens) {
        return provide({{"duration", benchArray({1, tokens}, 3.0F)},
                        {"d", benchArray({1, 224, tokens}, 0.5F)},
                        {"asr_tok", benchArray({1, 512, tokens}, 0.25F)}});
    }
    static std::shared_ptr<coreml::MLFeatureProvider> acousticOutputs(std::int64_t samples) {
        return provide({{"audio", benchArray({1, samples}, 0.1F)}});
    }

    bool acoustic_;
    std::vector<benchsupport::ChunkMark>* log_;
    mutable std::map<std::int64_t, std::shared_ptr<coreml::MLFeatureProvider>> outputs_;
};

// Letters, space and the marks as phonemes: what the vocabulary below holds.
const std::string& moravoShortPhonemes() {
    static const std::string text = "ðə fɜːst sɛntəns hɪə ɪz rɪtən tə bi sɪksti lɛtəz lɔŋ.";
    return text;
}

// A paragraph of eight sentences, about 900 phonemes: more than one chunk.
const std::string& moravoLongPhonemes() {
    static const std::string text = [] {
        std::string built;
        for (const char* sentence :
             {"ðə fɜːst sɛntəns hɪə ɪz rɪtən tə bi sɪksti lɛtəz lɔŋ ænd ə bɪt mɔː.",
              "ə sɛkənd wʌn fɒləʊz ɪt, ænd ɪt ɪz əbaʊt æz lɔŋ æz ðə fɜːst wʌn wɒz.",
              "ðɛn kʌmz ə θɜːd sɛntəns ðæt tɔːks əbaʊt ðə wɛðə təmɒrəʊ mɔːnɪŋ.",
              "ðə fɔːθ sɛntəns tɛlz ʌs ðæt ðə miːtɪŋ stɑːts æt θriː ɪn ðə hɔːl.",
              "nʌmbə faɪv ɑːsks wɛðə ɛvribɒdi hæz rɛd ðə nəʊts baɪ naʊ ɔː nɒt.",
              "ðə sɪksθ wʌn seɪz ðæt ðə rɪpɔːt wɪl bi rɛdi ɒn ðə fɪfθ ɒv meɪ.",
              "sɛvən ɪz ə kwɛstʃən: wʊd ɛnibɒdi laɪk tə ɑːsk ə kwɛstʃən naʊ?",
              "ænd ðə lɑːst wʌn θæŋks ɛvriwʌn fɔː ðɛə taɪm ænd peɪʃəns təday."}) {
            built += std::string(sentence) + " ";
        }
        return built;
    }();
    return text;
}

struct MoravoSpeaker {
    benchsupport::ScratchFolder folder{"moravo-speaking"};
    std::vector<benchsupport::ChunkMark> log;
    std::unique_ptr<velora::MoravoManager> manager;

    MoravoSpeaker() {
        velora::ModelHub::setOfflineMode(true);
        const auto variant = folder.path() / "moravo-8m-coreml" / "int8";
        for (const char* bundle : {"MoravoText.mlmodelc", "MoravoAcoustic.mlmodelc"}) {
            std::filesystem::create_directories(variant / bundle);
            std::ofstream(variant / bundle / "model.mil") << bundle;
        }
        // Every scalar of the texts gets an id.
        nlohmann::json vocab = nlohmann::json::object();
        for (const std::string* text : {&moravoShortPhonemes(), &moravoLongPhonemes()}) {
            for (const char32_t scalar : platform::text::unicodeScalars(*text)) {
                const std::string key = platform::text::utf8FromScalars(std::u32string(1, scalar));
                if (!vocab.contains(key)) vocab[key] = static_cast<int>(vocab.size()) + 1;
            }
        }
        std::ofstream(variant / "vocab.json") << vocab.dump();
        auto text = std::make_shared<MoravoSizedModel>(false);
        auto acoustic = std::make_shared<MoravoSizedModel>(true, &log);
        velora::MoravoManager::FrontEnd frontEnd;
        frontEnd.prepareG2P = [] {};
        frontEnd.lexiconFolder = [] { return std::optional<std::filesystem::path>(); };
        frontEnd.fallback = [](const std::string&) { return std::optional<std::vector<std::string>>(); };
        manager = std::make_unique<velora::MoravoManager>(
            velora::MoravoVariant::int8, folder.path(), coreml::MLComputeUnits::cpuOnly,
            [text, acoustic](const std::filesystem::path& bundle,
                             const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                if (bundle.filename() == "MoravoText.mlmodelc") return text;
                return acoustic;
            },
            frontEnd);
        manager->initialize();
        log.reserve(1024);
    }
};

// From the call to the first chunk's audio (its acoustic run; the manager
// hands all chunks back at once, at the call's end), the host time per
// acoustic frame, and the pages touched for the first time per chunk after a
// first call (256 to a MiB).
void BM_MoravoSpeak(benchmark::State& state) {
    const std::string& phonemes = state.range(0) == 0 ? moravoShortPhonemes() : moravoLongPhonemes();
    MoravoSpeaker speaker;
    benchsupport::measureChunkedCalls(state, speaker.log,
                                      [&] { return speaker.manager->synthesizePhonemes(phonemes, 1.0F, 7); });
}
BENCHMARK(BM_MoravoSpeak)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --strict-allocator: every block of 128 KiB or more is given back to the
// system when freed. glibc otherwise raises that bound to the largest block
// freed so far and serves later large buffers from its heap, which hides the
// fresh memory a chunk asks for; set before the benchmarks allocate anything.
bool moravoTakeStrictAllocatorFlag(int& argc, char** argv) {
    const auto end = std::remove_if(argv + 1, argv + argc, [](const char* argument) {
        return std::string_view(argument) == "--strict-allocator";
    });
    const bool strict = end != argv + argc;
    argc = static_cast<int>(end - argv);
    if (strict) {
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    }
    return strict;
}

}  // namespace

int main(int argc, char** argv) {
    const bool strictAllocator = moravoTakeStrictAllocatorFlag(argc, argv);
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (strictAllocator) std::cout << "allocator: blocks of 128 KiB or more go back to the system when freed\n";
    for (const auto& [name, label] : {std::pair<std::string, std::string>{"BM_MoravoSpeak/long:0/real_time",
                                                                          "Moravo, one sentence"},
                                      {"BM_MoravoSpeak/long:1/real_time", "Moravo, a paragraph of eight sentences"}}) {
        benchsupport::printChunkedCallFigures(figures, name, label);
        // The audio a call hands back is the caller's: fresh for it under a strict allocator.
        const double chunks = figures.counter(name, "chunks");
        if (chunks > 0) {
            std::cout << "  of which the returned audio: "
                      << figures.counter(name, "frames") * 600 * sizeof(float) / 4096 / chunks << " pages per chunk\n";
        }
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
