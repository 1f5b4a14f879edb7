// LuxTTS synthesis host work with models that cost nothing (outputs made once,
// handed back on every prediction):
// - luxOnePass: one pass at the contract size (255 tokens, featuresLength 1024,
//   bucket 555), ms per pass, split into the counters mel, noise, conditions,
//   updates and vocoderInput (ms); goal at most 20 ms;
// - luxSpans: 800 tokens in 20 spans of 40 through the manager, ms per span;
// - luxSpeakSentence, luxSpeakParagraph: English text through the manager and
//   the shipped converter (one sentence: one pass; a paragraph of several
//   sentences: spans), in the voice of a 3 s prompt: host time from the call
//   to the audio (the call hands all of it back at once), host time per
//   decoder step, the fresh memory a step touches once the program is warm
//   (the step before a new pass carries that pass's setup) and the peak
//   resident size.

#include "bench/support/ChunkStepProbe.h"
#include "bench/support/SpeakingTexts.h"
#include "platform/text/Unicode.h"
#include "velora/tts/luxtts/LuxTtsG2p.h"
#include "velora/tts/luxtts/LuxTtsManager.h"
#include "velora/tts/luxtts/LuxTtsSynthesizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class LuxBenchFixedModel : public coreml::MLModel {
public:
    // `onPrediction`, when given, runs as each prediction starts.
    explicit LuxBenchFixedModel(std::map<std::string, coreml::MLFeatureValue> outputs,
                                std::function<void()> onPrediction = nullptr)
        : outputs_(std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(outputs))),
          onPrediction_(std::move(onPrediction)) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        if (onPrediction_) onPrediction_();
        return outputs_;
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions&) const override {
        return outputs_;
    }
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    std::shared_ptr<coreml::MLFeatureProvider> outputs_;
    std::function<void()> onPrediction_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

std::shared_ptr<coreml::MLModel> luxBenchModel(const std::string& name, std::vector<std::int64_t> shape, float value,
                                               std::function<void()> onPrediction = nullptr) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill(array->data<float>(), array->data<float>() + array->count(), value);
    return std::make_shared<LuxBenchFixedModel>(
        std::map<std::string, coreml::MLFeatureValue>{{name, coreml::MLFeatureValue(array)}}, std::move(onPrediction));
}

// A model folder of placeholders opened as free models, the token table
// holding `tokens` (ids from 0); `onDecoderStep` runs as each decoder step starts.
struct LuxBenchFolder {
    fs::path base;
    std::map<std::string, std::shared_ptr<coreml::MLModel>> models;

    static int& folders() {
        static int made = 0;
        return made;
    }

    explicit LuxBenchFolder(const std::vector<std::string>& tokens = {"_", "a", ",", " "},
                            std::function<void()> onDecoderStep = nullptr)
        : base(fs::temp_directory_path() /
               ("bench-luxtts-synthesis-" + std::to_string(::getpid()) + "-" + std::to_string(folders()++))),
          models{
              {"TextEncoder.mlmodelc", luxBenchModel("token_embeds", {1, 256, 100}, 0.1F)},
              {"FmDecoder.mlmodelc", luxBenchModel("v", {1, 1024, 100}, 0.2F, std::move(onDecoderStep))},
              {"Vocoder282.mlmodelc", luxBenchModel("audio", {1, 282 * 512}, 0.3F)},
              {"Vocoder555.mlmodelc", luxBenchModel("audio", {1, 555 * 512}, 0.3F)},
          } {
        for (const char* bundle : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc",
                                   "vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc"}) {
            fs::create_directories(base / "luxtts" / bundle);
        }
        std::ofstream table(base / "luxtts/tokens.txt");
        for (std::size_t id = 0; id < tokens.size(); ++id) table << tokens[id] << "\t" << id << "\n";
        std::ofstream(base / "luxtts/config.json") << "{}";
    }
    ~LuxBenchFolder() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    velora::LuxTtsModelStore::ModelOpener opener() const {
        return [this](const fs::path& bundle, const coreml::MLModelConfiguration&) {
            return models.at(bundle.filename().string());
        };
    }
};

std::vector<float> luxBenchVoice(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.2F * static_cast<float>(std::sin(2 * std::numbers::pi * 180 * static_cast<double>(i) / 24000));
    }
    return samples;
}

// A mono 32-bit float WAV file.
void luxBenchWriteWav(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate) {
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
    const auto put16 = [&](std::uint16_t value) { out.write(reinterpret_cast<const char*>(&value), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out << "RIFF";
    put32(36 + bytes);
    out << "WAVEfmt ";
    put32(16);
    put16(3);
    put16(1);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(32);
    out << "data";
    put32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}

void luxOnePass(benchmark::State& state) {
    const LuxBenchFolder folder;
    auto store = std::make_shared<velora::LuxTtsModelStore>(folder.base, "gpu", std::nullopt, folder.opener());
    store->loadIfNeeded();
    const velora::LuxTtsSynthesizer synthesizer(store);
    // 469 prompt frames, 117 + 138 tokens: 469 + ceil(469 / 117 x 138 / 0.998) = 1024.
    const auto prompt = luxBenchVoice(120000);
    const std::vector<std::int64_t> promptIds(117, 1);
    const std::vector<std::int64_t> textIds(138, 1);
    velora::LuxTtsSynthesizer::HostTimes times;
    std::int64_t passes = 0;
    benchmark::DoNotOptimize(synthesizer.synthesize(promptIds, textIds, prompt, 0.998F, 42).samples.data());  // warm
    const auto pages = benchsupport::freshPages();
    for (auto _ : state) {
        const auto result = synthesizer.synthesize(promptIds, textIds, prompt, 0.998F, 42, &times);
        if (result.featuresLength != 1024) state.SkipWithError("not the contract size");
        ++passes;
    }
    state.counters["freshPagesPerPass"] = static_cast<double>(benchsupport::freshPages() - pages) / static_cast<double>(passes);
    state.counters["mel"] = times.mel / static_cast<double>(passes);
    state.counters["noise"] = times.noise / static_cast<double>(passes);
    state.counters["conditions"] = times.conditions / static_cast<double>(passes);
    state.counters["updates"] = times.updates / static_cast<double>(passes);
    state.counters["vocoderInput"] = times.vocoderInput / static_cast<double>(passes);
}

void luxSpans(benchmark::State& state) {
    const LuxBenchFolder folder;
    velora::LuxTtsManager manager(folder.base, "gpu", std::nullopt, folder.opener());
    manager.initialize();
    const fs::path voice = folder.base / "voice.wav";
    luxBenchWriteWav(voice, luxBenchVoice(72000), 24000);
    // 281 prompt frames over 25 tokens: spans of at most 41 tokens, so 20 of 40.
    const std::vector<std::int64_t> promptIds(25, 1);
    const std::vector<std::int64_t> textIds(800, 1);
    for (auto _ : state) {
        const auto result = manager.synthesize(textIds, voice, promptIds, 1.0F, 42, 0, 0);
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["spans"] = 20;
}

// The scalars of the converter's phonemes for the texts, as a token table.
std::vector<std::string> luxSpeakTokens(const velora::LuxTtsG2p& g2p, const std::vector<std::string>& texts) {
    std::set<std::string> symbols{",", ".", " "};
    for (const auto& text : texts) {
        for (const char32_t scalar : platform::text::unicodeScalars(g2p.phonemize(text))) {
            symbols.insert(platform::text::utf8FromScalars(std::u32string_view(&scalar, 1)));
        }
    }
    std::vector<std::string> tokens{"_"};
    tokens.insert(tokens.end(), symbols.begin(), symbols.end());
    return tokens;
}

constexpr const char* luxSpeakPromptText = "This is a short recording of my own voice, made for you today.";
constexpr const char* luxSpeakSentenceText = benchsupport::speakingSentence;
constexpr const char* luxSpeakParagraphText = benchsupport::speakingParagraph;

struct LuxSpeakSetup {
    benchsupport::ChunkStepProbe* probe = nullptr;
    LuxBenchFolder folder{luxSpeakTokens(velora::LuxTtsG2p(), {luxSpeakPromptText, luxSpeakSentenceText, luxSpeakParagraphText}),
                          [this] {
                              if (probe) probe->step();
                          }};
    velora::LuxTtsManager manager{folder.base, "gpu", std::nullopt, folder.opener()};
    fs::path voice = folder.base / "voice.wav";

    LuxSpeakSetup() {
        manager.initialize();
        luxBenchWriteWav(voice, luxBenchVoice(72000), 24000);
    }
};

void luxSpeak(benchmark::State& state, const char* text) {
    static LuxSpeakSetup setup;
    benchmark::DoNotOptimize(setup.manager.synthesize(text, setup.voice, luxSpeakPromptText).samples.data());  // warm
    benchsupport::ChunkStepProbe probe;
    benchsupport::ChunkStepProbe::resetPeakResidentSize();
    setup.probe = &probe;
    for (auto _ : state) {
        probe.begin();
        auto result = setup.manager.synthesize(text, setup.voice, luxSpeakPromptText);
        probe.end();
        benchmark::DoNotOptimize(result.samples.data());
    }
    setup.probe = nullptr;
    probe.report(state);
}

void luxSpeakSentence(benchmark::State& state) { luxSpeak(state, luxSpeakSentenceText); }
void luxSpeakParagraph(benchmark::State& state) { luxSpeak(state, luxSpeakParagraphText); }

BENCHMARK(luxOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(luxSpans)->Unit(benchmark::kMillisecond);
BENCHMARK(luxSpeakSentence)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(luxSpeakParagraph)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
