// Text preparation of 20 KB of mixed-language text (chunking at each
// language's length, then preprocessing and encoding every chunk), goal at
// most 1 ms per KB; and loading a voice-style file of the shipped size
// ([1, 50, 256] and [1, 8, 16] floats).
// The synthesis host work: sampleNoisyLatent for 20 s of speech (L 288), and
// one chunk's infer with models that cost nothing (they hand back prepared
// outputs, the vector estimator its own input) at bucket 512 and 8 steps,
// goal at most 5 ms per chunk.

#include "bench/support/BenchmarkSupport.h"
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"
#include "velora/tts/supertonic3/Supertonic3Fixtures.h"
#include "velora/tts/supertonic3/Supertonic3EngineFixtures.h"
#include "velora/tts/supertonic3/Supertonic3LatentSampler.h"
#include "velora/tts/supertonic3/Supertonic3Synthesizer.h"

#include "platform/coreml/MLFeatureProvider.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include <iostream>

namespace {

namespace fx = supertonic3_fixtures;

struct Supertonic3BenchText {
    std::string language;
    std::string text;
};

// The samples repeated, each language's paragraphs kept together, until 20 KB.
const std::vector<Supertonic3BenchText>& benchTexts() {
    static const std::vector<Supertonic3BenchText> texts = [] {
        std::vector<Supertonic3BenchText> built;
        for (const auto& sample : fx::textSamples()) built.push_back({sample.language, ""});
        std::size_t total = 0;
        while (total < 20 * 1024) {
            for (std::size_t i = 0; i < built.size(); ++i) {
                const std::string paragraph = std::string(fx::textSamples()[i].text) + "\n\n";
                built[i].text += paragraph;
                total += paragraph.size();
            }
        }
        return built;
    }();
    return texts;
}

double benchKilobytes() {
    std::size_t bytes = 0;
    for (const auto& text : benchTexts()) bytes += text.text.size();
    return static_cast<double>(bytes) / 1024.0;
}

void textPreparation(benchmark::State& state) {
    const velora::Supertonic3UnicodeProcessor processor(fx::shiftedIndexer(0x30000));
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks = 0;
        for (const auto& text : benchTexts()) {
            const auto maxLen = velora::Supertonic3Constants::maxChunkLength(text.language);
            for (const auto& chunk : velora::Supertonic3TextChunker::chunk(text.text, maxLen)) {
                auto encoded = processor.encode({chunk}, {text.language});
                benchmark::DoNotOptimize(encoded);
                ++chunks;
            }
        }
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["KB"] = benchKilobytes();
}

void voiceStyleLoad(benchmark::State& state) {
    const fx::TemporaryFolder folder;
    const auto file = fx::writeVoiceStyle(folder.path(), "M1");
    for (auto _ : state) {
        auto style = velora::Supertonic3VoiceStyle::load(file);
        benchmark::DoNotOptimize(style);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

// A model that does no work: fixed outputs, or the named input handed back.
class Supertonic3BenchModel : public coreml::MLModel {
public:
    Supertonic3BenchModel(std::string outputName, std::shared_ptr<coreml::MLMultiArray> output, std::string echoInput = {})
        : outputName_(std::move(outputName)), output_(std::move(output)), echoInput_(std::move(echoInput)) {}

    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        auto value = echoInput_.empty() ? output_ : inputs.featureValue(echoInput_)->multiArrayValue();
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(
            std::map<std::string, coreml::MLFeatureValue>{{outputName_, coreml::MLFeatureValue(value)}});
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& = {}) const override {
        throw std::logic_error("stateless");
    }
    std::shared_ptr<coreml::MLState> makeState() const override { throw std::logic_error("stateless"); }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    std::string outputName_;
    std::shared_ptr<coreml::MLMultiArray> output_;
    std::string echoInput_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
};

std::shared_ptr<coreml::MLMultiArray> supertonic3BenchArray(std::vector<std::int64_t> shape, float value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(static_cast<float*>(array->dataPointer()), array->count(), value);
    return array;
}

void sampleNoisyLatent20s(benchmark::State& state) {
    const auto source = velora::Supertonic3LatentSampler::systemUniformSource();
    for (auto _ : state) {
        auto sample = velora::Supertonic3LatentSampler::sampleNoisyLatent({20.0f}, 44100, 512, 6, 24, source);
        benchmark::DoNotOptimize(sample);
    }
}

void inferHostWork(benchmark::State& state) {
    const fx::TemporaryFolder folder;
    supertonic3_engine::writeRepository(folder.path() / "supertonic-3");
    const auto opener = [](const std::filesystem::path& bundle, const coreml::MLModelConfiguration&) {
        const std::string name = bundle.filename().string();
        std::shared_ptr<coreml::MLModel> model;
        if (name == "DurationPredictor.mlmodelc") {
            model = std::make_shared<Supertonic3BenchModel>("duration", supertonic3BenchArray({1}, 20.0f));
        } else if (name == "TextEncoder.mlmodelc") {
            model = std::make_shared<Supertonic3BenchModel>("text_emb", supertonic3BenchArray({1, 256, 128}, 0.5f));
        } else if (name == "Vocoder.mlmodelc") {
            model = std::make_shared<Supertonic3BenchModel>("wav", supertonic3BenchArray({1, 20 * 44100}, 0.1f));
        } else {
            model = std::make_shared<Supertonic3BenchModel>("denoised_latent", nullptr, "noisy_latent");
        }
        return model;
    };
    auto store = std::make_shared<velora::Supertonic3ModelStore>(
        folder.path(), coreml::MLComputeUnits::all, velora::Supertonic3VectorEstimator::defaultEstimator(), opener);
    store->loadIfNeeded();
    const velora::Supertonic3Synthesizer synthesizer(store, velora::Supertonic3UnicodeProcessor(fx::shiftedIndexer(0x3400)));
    const auto style = velora::Supertonic3VoiceStyle::load(fx::writeVoiceStyle(folder.path(), "M1"));
    const std::string chunk = "The first sentence here is written to be sixty letters long.";
    for (auto _ : state) {
        auto result = synthesizer.infer(chunk, "en", style, 8, 1.0f);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(textPreparation)->Unit(benchmark::kMicrosecond);
BENCHMARK(voiceStyleLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(sampleNoisyLatent20s)->Unit(benchmark::kMicrosecond);
BENCHMARK(inferHostWork)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("textPreparation")) {
        const double kb = figures.counter("textPreparation", "KB");
        std::cout << "textPreparation: " << figures.time("textPreparation") / kb << " us per KB (" << kb
                  << " KB, goal <= 1000 us per KB)\n";
    }
    if (figures.has("voiceStyleLoad")) {
        std::cout << "voiceStyleLoad: " << figures.time("voiceStyleLoad") << " us per file of "
                  << figures.counter("voiceStyleLoad", "bytes") << " bytes\n";
    }
    if (figures.has("sampleNoisyLatent20s")) {
        std::cout << "sampleNoisyLatent (20 s, L 288): " << figures.time("sampleNoisyLatent20s") << " us\n";
    }
    if (figures.has("inferHostWork")) {
        std::cout << "infer host work (bucket 512, 8 steps): " << figures.time("inferHostWork") / 1000.0
                  << " ms per chunk (goal <= 5 ms)\n";
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
