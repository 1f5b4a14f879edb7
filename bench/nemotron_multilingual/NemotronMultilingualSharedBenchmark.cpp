// Sharing one loaded model set among streams: installing a preloaded set into
// a fresh recogniser (no file access, no model load) against loading the same
// tiny compiled folder with loadModels, and the cached tokenizer's repair test
// on a full-size vocabulary of 13088 entries.
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// metadata.json, tokenizer.json and the encoder and arg-max decoder as compiled bundles.
fs::path writeSharedBenchFolder(const fs::path& folder) {
    // The two files must agree: blank id 20 equals vocab_size, so it lies one past the last
    // ordinary id, and language tag id 8 is the "<de>" entry of the tokenizer below.
    const nlohmann::json metadata = {{"chunk_mel_frames", 112},   {"mel_features", 4},   {"encoder_dim", 4},
                                     {"vocab_size", 20},          {"blank_idx", 20},     {"decoder_layers", 1},
                                     {"decoder_hidden", 4},       {"cache_channel_shape", {1, 2, 3, 4}},
                                     {"cache_time_shape", {1, 2, 4, 3}}, {"lang_tag_token_ids", {8}}};
    // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(folder / "metadata.json") << metadata.dump();
    // The three escaped bytes are U+2581, the SentencePiece word-start mark. A hex escape runs on
    // over hex digits, so a piece starting with a to f would need a split literal.
    std::ofstream(folder / "tokenizer.json") << nlohmann::json{{"5", "\xE2\x96\x81hallo"}, {"8", "<de>"}}.dump();
    coreml::testing::writeBundle(folder / "encoder.mlmodelc", coreml::testing::scalingBundle(1.0f));
    coreml::testing::writeBundle(folder / "decoder_joint_argmax.mlmodelc", coreml::testing::scalingBundle(2.0f));
    return folder;
}

void installSharedSetIntoFreshRecogniser(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    // Preloading happens once, outside the timed loop, so its file access and model loading stay
    // out of the figure.
    const auto set = velora::StreamingNemotronMultilingualAsrManager::preloadShared(writeSharedBenchFolder(folder.path()));
    for (auto _ : state) {
        // Built anew on every pass, so construction and destruction are timed here and in the
        // folder benchmark alike; the two differ only in the loading call.
        velora::StreamingNemotronMultilingualAsrManager recogniser;
        recogniser.loadFromShared(set);
        benchmark::DoNotOptimize(&recogniser);
    }
}

void loadSameFolderIntoFreshRecogniser(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    writeSharedBenchFolder(folder.path());
    for (auto _ : state) {
        velora::StreamingNemotronMultilingualAsrManager recogniser;
        recogniser.loadModels(folder.path());
        benchmark::DoNotOptimize(&recogniser);
    }
}

void repairTestOnFullVocabulary(benchmark::State& state) {
    coreml::testing::TemporaryFolder folder;
    nlohmann::json vocabulary = nlohmann::json::object();
    // Ids 0 to 13086 are ordinary pieces, e.g. id 42 becomes "piece42" behind the word-start mark;
    // the blank at 13087 brings the total to 13088.
    for (int id = 0; id < 13087; ++id) vocabulary[std::to_string(id)] = "\xE2\x96\x81piece" + std::to_string(id);
    vocabulary["13087"] = "<blank>";
    std::ofstream(folder.path() / "tokenizer.json") << vocabulary.dump();
    std::ofstream(folder.path() / "metadata.json") << nlohmann::json{{"vocab_size", 13087}, {"blank_idx", 13087}}.dump();
    for (auto _ : state) {
        const bool defective = velora::StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(
            folder.path() / "tokenizer.json", folder.path() / "metadata.json");
        // The vocabulary is built sound, so a true result turns the run into an error.
        if (defective) state.SkipWithError("a sound tokenizer counted as defective");
    }
}

BENCHMARK(installSharedSetIntoFreshRecogniser)->Unit(benchmark::kMicrosecond);
BENCHMARK(loadSameFolderIntoFreshRecogniser)->Unit(benchmark::kMicrosecond);
BENCHMARK(repairTestOnFullVocabulary)->Unit(benchmark::kMillisecond);

}  // namespace
