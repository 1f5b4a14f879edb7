// The multilingual recogniser's own cost around its models: feeding one hour
// of audio in 1120 ms pieces through process(samples:) with a chunk decoder
// that does nothing (buffering, chunk copies, the lent next chunk and the
// buffer compaction; reported as time per chunk), and loading a tiny model
// folder: the first load, which compiles its packages, against a reload that
// finds the compiled bundles.
#include "bench/support/StatelessBenchModel.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/parakeet/StreamingNemotronMultilingualTestAccess.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using TestAccess = velora::StreamingNemotronMultilingualTestAccess;
namespace fs = std::filesystem;
constexpr std::int64_t streamChunkSamples = 17920;          // 1120 ms at 16 kHz
constexpr std::int64_t hourChunks = 3600 * 16000 / streamChunkSamples;

// A model that is held, never run: the chunk decoder is replaced.
class StreamBenchIdleModel : public benchsupport::StatelessBenchModel {
public:
    using StatelessBenchModel::prediction;
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider&,
                                                          const coreml::MLPredictionOptions&) const override {
        throw std::logic_error("not run");
    }
};

void processHourWithIdleChunkDecoder(benchmark::State& state) {
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    TestAccess::installModels(recogniser,
        {.encoder = std::make_shared<StreamBenchIdleModel>(), .decoderJointArgmax = std::make_shared<StreamBenchIdleModel>()});
    std::int64_t decoded = 0;
    TestAccess::setChunkDecoding(recogniser,
        {.processChunk = [&](const std::vector<float>& chunk, const std::vector<float>* next) {
            benchmark::DoNotOptimize(chunk.data());
            benchmark::DoNotOptimize(next);
            ++decoded;
        }});
    std::vector<float> piece(static_cast<std::size_t>(streamChunkSamples));
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = float(i % 97) / 97.0f;
    for (auto _ : state) {
        state.PauseTiming();
        recogniser.reset();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < hourChunks; ++i) recogniser.process(std::span<const float>(piece));
    }
    if (decoded != hourChunks * std::int64_t(state.iterations())) state.SkipWithError("chunks went missing");
    state.counters["us_per_chunk"] = benchmark::Counter(double(hourChunks) * double(state.iterations()) / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// metadata.json, tokenizer.json and the encoder and arg-max decoder as packages.
fs::path writeTinyFolder(const fs::path& folder) {
    const nlohmann::json metadata = {{"chunk_mel_frames", 112},   {"mel_features", 4},   {"encoder_dim", 4},
                                     {"vocab_size", 20},          {"blank_idx", 20},     {"decoder_layers", 1},
                                     {"decoder_hidden", 4},       {"cache_channel_shape", {1, 2, 3, 4}},
                                     {"cache_time_shape", {1, 2, 4, 3}}, {"lang_tag_token_ids", {8}}};
    std::ofstream(folder / "metadata.json") << metadata.dump();
    std::ofstream(folder / "tokenizer.json") << nlohmann::json{{"5", "\xE2\x96\x81hallo"}, {"8", "<de>"}}.dump();
    coreml::testing::writePackage(folder / "encoder.mlpackage", coreml::testing::scalingBundle(1.0f));
    coreml::testing::writePackage(folder / "decoder_joint_argmax.mlpackage", coreml::testing::scalingBundle(2.0f));
    return folder;
}

void loadTinyFolderFirstTime(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    writeTinyFolder(folder.path());
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    for (auto _ : state) {
        recogniser.loadModels(folder.path());
        state.PauseTiming();
        fs::remove_all(folder.path() / "encoder.mlmodelc");
        fs::remove_all(folder.path() / "decoder_joint_argmax.mlmodelc");
        state.ResumeTiming();
    }
}

void loadTinyFolderCached(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    writeTinyFolder(folder.path());
    velora::StreamingNemotronMultilingualAsrManager recogniser;
    recogniser.loadModels(folder.path());
    for (auto _ : state) recogniser.loadModels(folder.path());
}

BENCHMARK(processHourWithIdleChunkDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(loadTinyFolderFirstTime)->Unit(benchmark::kMicrosecond);
BENCHMARK(loadTinyFolderCached)->Unit(benchmark::kMicrosecond);

}  // namespace
