// The Vantil engine's host work, measured in one run:
// - vantilPriorExpansion: the seeded prior expansion of a 2048-frame, 192-channel
//   (micro) latent, ms per call (goal at most 10 ms);
// - vantilChunkAndMap: 10 KB of IPA cut into 240-character chunks, each mapped to
//   interspersed symbol ids, µs per call;
// - vantilSpeak: one sentence and a paragraph of IPA through the manager with
//   models that cost nothing: host time to the first chunk's audio and per
//   frame, fresh memory per chunk, and the peak resident memory.

#include "bench/support/BenchmarkSupport.h"
#include "bench/support/ChunkMarks.h"
#include "bench/support/StatelessBenchModel.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/shared/PhonemeChunker.h"
#include "velora/tts/vantil/VantilConstants.h"
#include "velora/tts/vantil/VantilManager.h"
#include "velora/tts/vantil/VantilSymbols.h"
#include "velora/tts/vantil/VantilSynthesizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

namespace {

void vantilPriorExpansion(benchmark::State& state) {
    constexpr int channels = 192;
    std::vector<float> mean(channels * 512);
    std::vector<float> logStd(channels * 512);
    for (std::size_t i = 0; i < mean.size(); ++i) {
        mean[i] = 0.1f * std::sin(0.01f * static_cast<float>(i));
        logStd[i] = -0.5f + 0.1f * std::cos(0.02f * static_cast<float>(i));
    }
    // 512 positions of 4 frames each: 2048 frames.
    const std::vector<std::int32_t> durations(512, 4);
    std::uint64_t seed = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velora::VantilSynthesizer::expandPrior(mean, logStd, durations, channels, 2048, 0.667f, seed++));
    }
}

void vantilChunkAndMap(benchmark::State& state) {
    const std::string words[] = {"həlˈoʊ", "wˈɜːld,", "ðɪs", "ɪz", "ɐ", "tˈɛst", "ʌv", "ðə", "vˈæntɪl", "ˈɛnʤɪn."};
    std::string ipa;
    for (std::size_t i = 0; ipa.size() < 10000; ++i) ipa += words[(i * 7) % std::size(words)] + " ";
    std::size_t ids = 0;
    for (auto _ : state) {
        const auto chunks = velora::PhonemeChunker::chunk(ipa, velora::VantilConstants::maxPhonemeChunkChars,
                                                          velora::PhonemeChunker::defaultBoundaryPunctuation(), false);
        for (const auto& chunk : chunks) {
            const auto mapped = velora::VantilSymbols::intersperse(velora::VantilSymbols::sequence(chunk));
            ids += mapped.size();
            benchmark::DoNotOptimize(mapped.data());
        }
    }
    benchmark::DoNotOptimize(ids);
}

// --- Speaking through the manager, with models that cost nothing ---

// When each synthesizer run (one per chunk) came, the pages the process had
// touched by then, and the frames it was asked for.
// Hands back outputs made once: the encoder a prior and log durations of
// ln 1.5 (two frames a symbol), a bucket model audio for all its frames.
class VantilFixedModel : public benchsupport::StatelessBenchModel {
public:
    VantilFixedModel(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> outputs, std::vector<benchsupport::ChunkMark>* log)
        : log_(log) {
        std::map<std::string, coreml::MLFeatureValue> features;
        for (auto& [name, array] : outputs) features.emplace(name, coreml::MLFeatureValue(array));
        outputs_ = std::make_shared<coreml::MLDictionaryFeatureProvider>(std::move(features));
    }
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions&) const override {
        if (log_) {
            const auto mask = inputs.featureValue("y_mask")->multiArrayValue();
            const auto frames = std::count(mask->data<float>(), mask->data<float>() + mask->count(), 1.0f);
            log_->push_back({std::chrono::steady_clock::now(), benchsupport::freshPages(), frames});
        }
        return outputs_;
    }

private:
    std::shared_ptr<coreml::MLFeatureProvider> outputs_;
    std::vector<benchsupport::ChunkMark>* log_;
};

std::shared_ptr<coreml::MLMultiArray> vantilFilled(std::vector<std::int64_t> shape, float value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), value);
    return array;
}

const std::string& vantilShortIpa() {
    static const std::string ipa = "həlˈoʊ wˈɜːld, ðɪs ɪz ɐ tˈɛst ʌv ðə vˈæntɪl ˈɛnʤɪn.";
    return ipa;
}

// A paragraph of six sentences: three chunks of at most 240 characters.
const std::string& vantilLongIpa() {
    static const std::string ipa =
        "ðə fˈɜːst sˈɛntəns hˈɪɹ ɪz ɹˈɪtən tə bi sˈɪksti lˈɛɾɚz lˈɔŋ. "
        "ɐ sˈɛkənd wˈʌn fˈɑːloʊz ɪt, ænd ɪt ɪz ɐbˈaʊt æz lˈɔŋ æz ðə fˈɜːst. "
        "ðˈɛn kˈʌmz ɐ θˈɜːd sˈɛntəns ðæt tˈɔːks ɐbˈaʊt ðə wˈɛðɚ tədˈeɪ. "
        "ðə fˈɔːɹθ sˈɛntəns tˈɛlz ˌʌs ðæt ðə mˈiːɾɪŋ stˈɑːɹts æt θɹˈiː. "
        "nˈʌmbɚ fˈaɪv ˈæsks wˈɛðɚ ˈɛvɹɪbˌɑːdi hɐz ɹˈɛd ðə nˈoʊts baɪ nˈaʊ? "
        "ænd ðə lˈæst wˈʌn θˈæŋks ˈɛvɹɪwˌʌn fɔːɹ ðɛɹ tˈaɪm ænd pˈeɪʃəns.";
    return ipa;
}

struct VantilSpeaker {
    benchsupport::ScratchFolder folder{"vantil-speaking"};
    std::vector<benchsupport::ChunkMark> log;
    std::unique_ptr<velora::VantilManager> manager;

    VantilSpeaker() {
        velora::ModelHub::setOfflineMode(true);
        const auto models = folder.path() / "models";
        const auto variant = models / velora::Repo(velora::Repo::vantilMicro).folderName();
        for (const auto& name : velora::ModelNames::Vantil::requiredModels()) {
            std::filesystem::create_directories(variant / name);
        }
        velora::VantilManager::Hooks hooks;
        hooks.modelOpener = [this](const std::filesystem::path& bundle,
                                   const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
            const std::string name = bundle.filename().string();
            if (name == "encoder.mlmodelc") {
                return std::make_shared<VantilFixedModel>(
                    std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>{
                        {"m_p", vantilFilled({1, 192, 512}, 0.1f)},
                        {"logs_p", vantilFilled({1, 192, 512}, -0.5f)},
                        {"logw", vantilFilled({1, 1, 512}, std::log(1.5f))}},
                    nullptr);
            }
            const std::int64_t frames = std::stoll(name.substr(std::string("synthesizer_f").size()));
            return std::make_shared<VantilFixedModel>(
                std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>{
                    {"audio", vantilFilled({1, frames * velora::VantilConstants::hopLength}, 0.1f)}},
                &log);
        };
        hooks.loadG2PModel = [] {};
        hooks.g2p = [](std::string_view) { return std::optional<std::vector<std::string>>(); };
        manager = std::make_unique<velora::VantilManager>(velora::VantilVariant::micro, models,
                                                          coreml::MLComputeUnits::all, 0.667f, 1.0f, hooks);
        manager->initialize();
        log.reserve(1024);
    }
};

// From the call to the first chunk's audio (its synthesizer run; the manager
// hands all chunks back at once, at the call's end), the host time per frame,
// and the pages touched for the first time per chunk after a first call (256
// to a MiB).
void vantilSpeak(benchmark::State& state) {
    const std::string& ipa = state.range(0) == 0 ? vantilShortIpa() : vantilLongIpa();
    VantilSpeaker speaker;
    benchsupport::measureChunkedCalls(state, speaker.log, [&] { return speaker.manager->synthesizeIPA(ipa, 42); });
}

BENCHMARK(vantilPriorExpansion)->Unit(benchmark::kMillisecond);
BENCHMARK(vantilChunkAndMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(vantilSpeak)->ArgName("long")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("vantilPriorExpansion")) {
        std::cout << "vantilPriorExpansion: " << figures.time("vantilPriorExpansion")
                  << " ms per 2048 x 192 latent (goal <= 10 ms)\n";
    }
    if (figures.has("vantilChunkAndMap")) {
        std::cout << "vantilChunkAndMap: " << figures.time("vantilChunkAndMap") << " us per 10 KB of IPA\n";
    }
    benchsupport::printChunkedCallFigures(figures, "vantilSpeak/long:0/real_time", "Vantil, one sentence");
    benchsupport::printChunkedCallFigures(figures, "vantilSpeak/long:1/real_time", "Vantil, a paragraph of six sentences");
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
