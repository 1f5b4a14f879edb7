// Tessan's own costs: one score() around a model that costs nothing (µs per
// call); the request encoding against a plain byte loop over the same texts;
// and preparing a 200-file package with 20 links against std::filesystem::copy
// of the same tree (recursive, links followed), in ms.
#include "bench/support/BenchmarkSupport.h"
#include "velora/decision/tessan/TessanInput.h"
#include "velora/decision/tessan/TessanManager.h"
#include "velora/decision/tessan/TessanPackage.h"

#include <benchmark/benchmark.h>

#include <array>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using coreml::MLFeatureProvider;
using coreml::MLFeatureValue;

coreml::MLFeatureDescription tessanBenchFeature(const std::string& name, std::vector<std::int64_t> shape,
                                                coreml::MLMultiArrayDataType type) {
    coreml::MLFeatureDescription feature;
    feature.name = name;
    feature.dataType = type;
    feature.shape = std::move(shape);
    return feature;
}

// Fixed outputs, no checks: only Tessan's work is measured.
class FreeTessanModel : public coreml::MLModel {
public:
    FreeTessanModel() {
        using T = coreml::MLMultiArrayDataType;
        // These shapes agree with the arrays in tessanByteLoop: 224 context positions and 32
        // options of 96 positions.
        description_.inputDescriptionsByName["context_ids"] = tessanBenchFeature("context_ids", {1, 224}, T::int32);
        description_.inputDescriptionsByName["option_ids"] = tessanBenchFeature("option_ids", {1, 32, 96}, T::int32);
        description_.inputDescriptionsByName["option_mask"] = tessanBenchFeature("option_mask", {1, 32}, T::int32);
        description_.outputDescriptionsByName["logits"] = tessanBenchFeature("logits", {1, 32}, T::float32);
        description_.outputDescriptionsByName["probabilities"] = tessanBenchFeature("probabilities", {1, 32}, T::float32);
        logits_ = coreml::MLMultiArray::make({1, 32}, T::float32);
        probabilities_ = coreml::MLMultiArray::make({1, 32}, T::float32);
        // Sets the first four of 32 slots, one per entry in tessanOptions; 4 × 0.25 makes these
        // probabilities add up to 1.
        for (int i = 0; i < 4; ++i) {
            logits_->data<float>()[i] = float(i);
            probabilities_->data<float>()[i] = 0.25f;
        }
    }
    // The inputs are not read. A small map and a provider are still made per call around the same
    // two arrays, and score() is charged for that.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider&, const coreml::MLPredictionOptions& = {}) const override {
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"logits", MLFeatureValue(logits_)}, {"probabilities", MLFeatureValue(probabilities_)}});
    }
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& inputs, coreml::MLState&,
                                                  const coreml::MLPredictionOptions& options = {}) const override {
        return prediction(inputs, options);
    }
    // This model keeps no state, so there is none to hand out; the overload above ignores the one
    // it is given.
    std::shared_ptr<coreml::MLState> makeState() const override { return nullptr; }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

private:
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
    std::shared_ptr<coreml::MLMultiArray> logits_, probabilities_;
};

const std::string tessanContext =
    "We should ship the release on Thursday after the last review, unless the build breaks again.";
const std::vector<std::string> tessanOptions{"decision", "action item", "question", "status update"};

void tessanScore(benchmark::State& state) {
    // One manager serves all rounds, so its construction is not timed.
    velora::TessanManager manager(std::make_shared<FreeTessanModel>());
    for (auto _ : state) benchmark::DoNotOptimize(manager.score(tessanContext, tessanOptions));
}

void tessanEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(velora::TessanInput(tessanContext, tessanOptions));
}

void tessanByteLoop(benchmark::State& state) {
    for (auto _ : state) {
        // Both arrays are cleared anew in each round, 896 and 12,288 bytes, so zero-filling counts
        // as part of the encoding work.
        std::array<std::int32_t, 224> context{};
        std::array<std::int32_t, 32 * 96> options{};
        // A byte is stored as its value plus 1, so 0 marks an unused position: 'W' is 87 and gives
        // 88. The cast to unsigned keeps bytes above 127 positive, 0xC3 giving 196 and not -60.
        // Text beyond 224 bytes is cut; this context has 92.
        for (std::size_t i = 0; i < tessanContext.size() && i < 224; ++i) context[i] = (unsigned char)tessanContext[i] + 1;
        for (std::size_t o = 0; o < tessanOptions.size(); ++o) {
            for (std::size_t i = 0; i < tessanOptions[o].size() && i < 96; ++i) {
                // Option o owns the 96 positions from o × 96: the 'q' of "question", option 2,
                // goes to index 192 as 114. Rows 4 to 31 stay 0.
                options[o * 96 + i] = (unsigned char)tessanOptions[o][i] + 1;
            }
        }
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(options);
    }
}

// 200 files of 4 KiB in 10 folders, 20 of them links to files outside.
struct TessanBenchPackage {
    benchsupport::ScratchFolder folder{"tessan-package-bench"};
    // Built from folder's path, so folder has to be declared first.
    fs::path package = folder.path() / "Tessan.mlpackage";

    TessanBenchPackage() {
        const std::string bytes(4096, 'w');
        fs::create_directories(folder.path() / "outside");
        for (int i = 0; i < 200; ++i) {
            // The folder number and the link test both use i % 10, so the 20 links all land in d0,
            // while d1 to d9 hold 20 plain files each.
            const fs::path dir = package / ("d" + std::to_string(i % 10));
            fs::create_directories(dir);
            const fs::path file = dir / ("f" + std::to_string(i) + ".bin");
            if (i % 10 == 0) {
                const fs::path target = folder.path() / "outside" / ("t" + std::to_string(i));
                // The unnamed stream is closed at the end of the statement, so the 4096 bytes are
                // written out before the link is made.
                std::ofstream(target) << bytes;
                fs::create_symlink(target, file);
            } else {
                std::ofstream(file) << bytes;
            }
        }
    }
};

void tessanPrepare(benchmark::State& state) {
    TessanBenchPackage tree;
    for (auto _ : state) {
        const auto prepared = velora::TessanPackage::prepare(tree.package);
        state.PauseTiming();
        // Untimed, and done per round so that prepared results do not pile up.
        prepared.cleanup();
        state.ResumeTiming();
    }
}

void tessanFilesystemCopy(benchmark::State& state) {
    TessanBenchPackage tree;
    const fs::path copy = tree.folder.path() / "copy";
    for (auto _ : state) {
        // With recursive alone, links are followed: the 20 outside files are copied as plain
        // files, giving 819,200 bytes in 200 files.
        fs::copy(tree.package, copy, fs::copy_options::recursive);
        state.PauseTiming();
        // The next round needs the target gone: without an overwrite option, fs::copy fails on a
        // file that already exists.
        fs::remove_all(copy);
        state.ResumeTiming();
    }
}

BENCHMARK(tessanScore)->Unit(benchmark::kMicrosecond);
BENCHMARK(tessanEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(tessanByteLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(tessanPrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(tessanFilesystemCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    // A failed run ends with exit code 1 before the ratios are printed.
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "tessanEncode", "tessanByteLoop");
    benchsupport::printRatio(figures, "tessanPrepare", "tessanFilesystemCopy");
    return 0;
}
