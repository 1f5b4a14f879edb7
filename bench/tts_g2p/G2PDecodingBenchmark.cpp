// The host's cost per decoder step of both grapheme-to-phoneme models: the
// encoder and decoder are scripted models that hand back a ready array, so
// what is measured is building the inputs (ids, positions, the causal mask),
// the feature providers and the arg-max over V = 100 logits. The decoder
// never emits the end token, so every word runs the full 64 (English) or 128
// (multilingual) steps. The machine's load average is printed with the figures.

#include "bench/support/BenchmarkSupport.h"
#include "support/coreml_models/ScriptedModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/g2p/MultilingualG2PModel.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t vocabulary = 100;
constexpr int englishSteps = 64;
constexpr int multilingualSteps = 128;

// Logits for up to 129 rows whose every row picks token 50 (a byte, a phoneme).
std::shared_ptr<coreml::MLMultiArray> readyLogits() {
    auto logits = coreml::MLMultiArray::make({1, multilingualSteps + 1, vocabulary}, coreml::MLMultiArrayDataType::float32);
    float* values = logits->data<float>();
    for (std::int64_t row = 0; row <= multilingualSteps; ++row) values[row * vocabulary + 50] = 1.0f;
    return logits;
}

std::shared_ptr<coreml::MLModel> answering(std::string output, std::shared_ptr<coreml::MLMultiArray> array) {
    return std::make_shared<coreml::test::ScriptedModel>(
        coreml::MLModelDescription{}, [output, array](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return coreml::test::ScriptedModel::Outputs{{output, array}};
        });
}

velora::G2PDependencies dependencies(const fs::path& folder, const std::string& hiddenName) {
    auto logits = readyLogits();
    auto hidden = coreml::MLMultiArray::make({1, 8, 16}, coreml::MLMultiArrayDataType::float32);
    velora::G2PDependencies result;
    result.modelsFolder = [folder] { return folder; };
    result.loadModel = [=](const fs::path& bundle, const coreml::MLModelConfiguration&) {
        return bundle.filename().string().find("Encoder") != std::string::npos ? answering(hiddenName, hidden)
                                                                              : answering("logits", logits);
    };
    result.environment = [](const std::string&) { return std::nullopt; };
    return result;
}

const fs::path& modelFolder() {
    static const benchsupport::ScratchFolder folder("g2p-bench");
    static const bool written = [] {
        std::ofstream(folder.path() / "g2p_vocab.json")
            << R"({"grapheme_to_id": {"c": 4, "a": 5, "t": 6}, "id_to_phoneme": {"50": "k"}})";
        for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                                   "MultilingualG2PDecoder.mlmodelc"}) {
            fs::create_directories(folder.path() / bundle);
        }
        return true;
    }();
    (void)written;
    return folder.path();
}

void englishWord(benchmark::State& state) {
    velora::G2PModel model(dependencies(modelFolder(), "encoder_hidden_states"));
    model.ensureModelsAvailable();
    for (auto _ : state) benchmark::DoNotOptimize(model.phonemize("cat"));
    state.SetItemsProcessed(state.iterations() * englishSteps);
}

void multilingualWord(benchmark::State& state) {
    velora::MultilingualG2PModel model(dependencies(modelFolder(), "last_hidden_state"));
    model.ensureModelsAvailable();
    for (auto _ : state) benchmark::DoNotOptimize(model.phonemize("chat", velora::MultilingualG2PLanguage::french));
    state.SetItemsProcessed(state.iterations() * multilingualSteps);
}

BENCHMARK(englishWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(multilingualWord)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    velora::AppLogger::setMirrorsToConsole(false);
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    if (figures.has("englishWord")) {
        std::cout << "englishWord: " << figures.time("englishWord") / englishSteps << " us per decoder step (V = "
                  << vocabulary << ", " << englishSteps << " steps)\n";
    }
    if (figures.has("multilingualWord")) {
        std::cout << "multilingualWord: " << figures.time("multilingualWord") / multilingualSteps
                  << " us per decoder step (V = " << vocabulary << ", " << multilingualSteps << " steps)\n";
    }
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "load average: " << load << "\n";
    return 0;
}
