// Speaking English text through the Kokoro manager with stage models that cost
// nothing (each answers with outputs made once per input size, at the 82M
// model's widths: 3.75 acoustic frames per phoneme on average) and a G2P model
// that spells every word: one sentence (one chunk) and a paragraph of several
// sentences (chunks of at most 510 phonemes). Per text: host time from the
// call to the audio (the call hands all of it back at once), host time per
// chunk, the fresh memory a chunk touches once the program is warm, and the
// peak resident size; and the paragraph's front end alone.

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkStepProbe.h"
#include "bench/support/SpeakingTexts.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "support/rorudivur/RorudiVurHubWriter.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SpeakingOutputs = coreml::test::ScriptedModel::Outputs;
using velora::RorudiVurStage;

std::shared_ptr<coreml::MLMultiArray> speakingHalf(std::vector<std::int64_t> shape) {
    return coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float16);
}

std::shared_ptr<coreml::MLMultiArray> speakingSingle(std::vector<std::int64_t> shape, float fill) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill(array->data<float>(), array->data<float>() + array->count(), fill);
    return array;
}

// Frames of a chunk of `tokens` ids: 4, 4, 4 and 3 in turn.
std::int64_t speakingFrames(std::int64_t tokens) { return tokens / 4 * 15 + tokens % 4 * 4; }

// What a stage answers for a chunk of `tokens` ids.
SpeakingOutputs speakingStageOutputs(RorudiVurStage stage, std::int64_t t) {
    const std::int64_t f = speakingFrames(t);
    switch (static_cast<RorudiVurStage::Value>(stage)) {
        case RorudiVurStage::albert: return {{"bert_dur", speakingHalf({1, t, 768})}};
        case RorudiVurStage::postAlbert: {
            auto duration = speakingSingle({1, t}, 3);
            for (std::int64_t i = 0; i < t; ++i) duration->data<float>()[i] = i % 4 == 3 ? 3 : 4;
            return {{"duration", duration}, {"d", speakingHalf({1, t, 640})}, {"t_en", speakingHalf({1, 512, t})}};
        }
        case RorudiVurStage::alignment: return {{"en", speakingHalf({1, 640, f})}, {"asr", speakingHalf({1, 512, f})}};
        case RorudiVurStage::prosody:
            return {{"F0", speakingSingle({1, 2 * f}, 120)}, {"N", speakingHalf({1, 2 * f})}};
        case RorudiVurStage::noise:
            return {{"x_source_0", speakingHalf({1, 22, 20 * f})}, {"x_source_1", speakingHalf({1, 22, 60 * f})}};
        case RorudiVurStage::vocoder: return {{"x_pre", speakingHalf({1, 22, 60 * f + 1})}};
        case RorudiVurStage::tail: break;
    }
    return {{"audio", speakingSingle({1, 300 * f}, 0.1f)}};
}

// The ids of the chunk a stage is running, read from what it was given.
std::int64_t speakingTokens(RorudiVurStage stage, const coreml::MLFeatureProvider& inputs) {
    const char* name = stage == RorudiVurStage::albert || stage == RorudiVurStage::postAlbert ? "input_ids"
                       : stage == RorudiVurStage::alignment                                  ? "pred_dur"
                                                                                              : nullptr;
    if (name) return inputs.featureValue(name)->multiArrayValue()->shape()[1];
    return -1;
}

struct SpeakingSetup {
    benchsupport::ScratchFolder folder{"rorudivur-speaking"};
    benchsupport::ChunkStepProbe* probe = nullptr;
    std::mutex mutex;
    std::int64_t tokens = 0;  // of the chunk under way
    std::map<std::pair<int, std::int64_t>, SpeakingOutputs> made;
    std::unique_ptr<velora::RorudiVurManager> manager;

    SpeakingSetup() {
        ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
        rorudivurfixtures::writeText(folder.path() / "cache" / "velora" / "Models" / "kokoro" / "us_lexicon_cache.json",
                                     R"({"lower": {"a": ["a"]}, "caseSensitive": {}})");
        const auto root = folder.path() / "Models";
        const auto repository = root / "kokoro-82m-coreml" / "ANE";
        rorudivurfixtures::writeStageBundles(repository, true);
        std::string vocab = R"({" ": 1, ",": 2, ".": 3, "!": 4, "?": 5)";
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            vocab += ", \"" + std::string(1, letter) + "\": " + std::to_string(10 + letter - 'a');
        }
        rorudivurfixtures::writeText(repository / "vocab.json", vocab + "}");
        rorudivurfixtures::writeBytes(repository / "af_heart.bin",
                                      rorudivurfixtures::voicePackBytes(rorudivurfixtures::indexedVoicePackStorage()));
        auto store = std::make_shared<velora::RorudiVurModelStore>(
            root, velora::RorudiVurComputeUnits::cpuOnly, velora::RorudiVurVariant::english,
            velora::RorudiVurVersion::legacy,
            [this](const fs::path& bundle, const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
                for (RorudiVurStage stage : RorudiVurStage::allCases()) {
                    if (bundle.filename() == stage.bundleName()) return stageModel(stage);
                }
                throw std::runtime_error("unexpected bundle");
            });
        velora::RorudiVurManager::Hooks hooks;
        hooks.loadEnglishG2PModel = [] {};
        // Every word spelt letter by letter.
        hooks.englishG2P = [](const std::string& word) {
            std::vector<std::string> letters;
            for (const char c : word) {
                if (c >= 'a' && c <= 'z') letters.emplace_back(1, c);
                if (c >= 'A' && c <= 'Z') letters.emplace_back(1, static_cast<char>(c - 'A' + 'a'));
            }
            return std::optional<std::vector<std::string>>(std::move(letters));
        };
        manager = std::make_unique<velora::RorudiVurManager>(velora::RorudiVurVariant::english, std::nullopt,
                                                             std::nullopt, std::nullopt, store,
                                                             velora::RorudiVurVersion::legacy, hooks);
    }

    std::shared_ptr<coreml::MLModel> stageModel(RorudiVurStage stage) {
        return std::make_shared<coreml::test::ScriptedModel>(
            coreml::MLModelDescription{}, [this, stage](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                std::lock_guard lock(mutex);
                if (stage == RorudiVurStage::albert) {
                    if (probe) probe->step();
                    tokens = speakingTokens(stage, inputs);
                }
                auto& outputs = made[{static_cast<int>(static_cast<RorudiVurStage::Value>(stage)), tokens}];
                if (outputs.empty()) outputs = speakingStageOutputs(stage, tokens);
                return outputs;
            });
    }
};

SpeakingSetup& speakingSetup() {
    static SpeakingSetup setup;
    return setup;
}

void speakText(benchmark::State& state, const std::string& text) {
    velora::AppLogger::setMinimumLevel(velora::AppLogger::Level::warning);
    auto& setup = speakingSetup();
    benchmark::DoNotOptimize(setup.manager->synthesizeDetailed(text).samples.data());  // warm
    benchsupport::ChunkStepProbe probe;
    benchsupport::ChunkStepProbe::resetPeakResidentSize();
    setup.probe = &probe;
    for (auto _ : state) {
        probe.begin();
        auto result = setup.manager->synthesizeDetailed(text);
        probe.end();
        benchmark::DoNotOptimize(result.samples.data());
    }
    setup.probe = nullptr;
    probe.report(state);
    state.counters["acousticFrames"] = setup.manager->synthesizeDetailed(text).acousticFrames;  // of all chunks
}

void speakSentence(benchmark::State& state) { speakText(state, benchsupport::speakingSentence); }
BENCHMARK(speakSentence)->Unit(benchmark::kMillisecond)->UseRealTime();

void speakParagraph(benchmark::State& state) { speakText(state, benchsupport::speakingParagraph); }

// The part of a paragraph's wait before its first chunk: normalising and phonemizing.
void frontEndParagraph(benchmark::State& state) {
    auto& setup = speakingSetup();
    const std::string text = benchsupport::speakingParagraph;
    benchmark::DoNotOptimize(setup.manager->resolveFrontend(text).phonemes.data());  // warm
    for (auto _ : state) benchmark::DoNotOptimize(setup.manager->resolveFrontend(text).phonemes.data());
}
BENCHMARK(frontEndParagraph)->Unit(benchmark::kMillisecond);

BENCHMARK(speakParagraph)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
