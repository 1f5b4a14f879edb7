// LuxTTS synthesis host work with models that cost nothing (outputs made once,
// handed back on every prediction):
// - luxOnePass: one pass at the contract size (255 tokens, featuresLength 1024,
//   bucket 555), ms per pass, split into the counters mel, noise, conditions,
//   updates and vocoderInput (ms); goal at most 20 ms;
// - luxSpans: 800 tokens in 20 spans of 40 through the manager, ms per span.

#include "velora/tts/luxtts/LuxTtsManager.h"
#include "velora/tts/luxtts/LuxTtsSynthesizer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LuxBenchFixedModel : public coreml::MLModel {
public:
    explicit LuxBenchFixedModel(std::map<std::string, coreml::MLFeatureValue> outputs)
        : outputs_(std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(outputs))) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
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
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

std::shared_ptr<coreml::MLModel> luxBenchModel(const std::string& name, std::vector<std::int64_t> shape, float value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill(array->data<float>(), array->data<float>() + array->count(), value);
    return std::make_shared<LuxBenchFixedModel>(std::map<std::string, coreml::MLFeatureValue>{
        {name, coreml::MLFeatureValue(array)}});
}

// A model folder of placeholders opened as free models.
struct LuxBenchFolder {
    fs::path base = fs::temp_directory_path() / "bench-luxtts-synthesis";
    std::map<std::string, std::shared_ptr<coreml::MLModel>> models{
        {"TextEncoder.mlmodelc", luxBenchModel("token_embeds", {1, 256, 100}, 0.1F)},
        {"FmDecoder.mlmodelc", luxBenchModel("v", {1, 1024, 100}, 0.2F)},
        {"Vocoder282.mlmodelc", luxBenchModel("audio", {1, 282 * 512}, 0.3F)},
        {"Vocoder555.mlmodelc", luxBenchModel("audio", {1, 555 * 512}, 0.3F)},
    };

    LuxBenchFolder() {
        for (const char* bundle : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc",
                                   "vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc"}) {
            fs::create_directories(base / "luxtts" / bundle);
        }
        std::ofstream(base / "luxtts/tokens.txt") << "_\t0\na\t1\n,\t2\n \t3\n";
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
    for (auto _ : state) {
        const auto result = synthesizer.synthesize(promptIds, textIds, prompt, 0.998F, 42, &times);
        if (result.featuresLength != 1024) state.SkipWithError("not the contract size");
        ++passes;
    }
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

BENCHMARK(luxOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(luxSpans)->Unit(benchmark::kMillisecond);

}  // namespace
