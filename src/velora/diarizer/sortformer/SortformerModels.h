// The loaded Sortformer streaming model with the input arrays it reuses for
// every chunk: loads from a local path or the model hub, chooses compute
// units, reads the streaming sizes the model was exported with, and runs one
// chunk against the speaker cache and FIFO.
//
//   auto models = velora::SortformerModels::loadFromHuggingFace(config, std::nullopt, std::nullopt, nullptr);
//   auto out = models.runMainModel(window, windowFrames, state.spkcache, state.spkcacheLength,
//                                  state.fifo, state.fifoLength, config);
//
// Inputs: "chunk" [1, chunkMelFrames, 128] Float32, "chunk_lengths" [1] Int32,
// "spkcache" [1, spkcacheLen, 512], "spkcache_lengths", "fifo" [1, fifoLen, 512],
// "fifo_lengths". Outputs, each with or without an "_out" suffix:
// "speaker_preds" [1, frames, 4] Float32, "chunk_pre_encoder_lengths" [1]
// Int32, "chunk_pre_encoder_embs" [1, frames, 512] (Float16 accepted with "_out").
//
// Copies of a value share the model and the arrays: one run at a time per
// value and its copies.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/sysinfo/HostProbe.h"
#include "velora/diarizer/sortformer/SortformerConfig.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class SortformerModels {
public:
    // The streaming sizes recorded in the model's metadata.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;

        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        // numSpeakers per frame: the cached frames, the FIFO frames, then the chunk's.
        std::vector<float> predictions;
        // preEncoderDims per frame; only the first chunkLength frames are meaningful.
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
    };

    // Allocates the six input arrays for `config`'s sizes. Throws
    // DiarizerError(memoryAllocationFailed).
    SortformerModels(const SortformerConfig& config, std::shared_ptr<coreml::MLModel> main, double compilationDuration);

    // A compiled bundle loads as it is; a package is compiled first. With no
    // compute units the recommendation for `config` applies. Compile and load
    // errors pass through unchanged.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<coreml::MLComputeUnits> computeUnits = std::nullopt);
    // Loads the variant's bundle from <cacheDirectory or the models folder>/sortformer,
    // downloading and recovering as the model hub does. Throws
    // SortformerError::modelLoadFailed for a configuration without a variant
    // (before any network access) or a bundle missing from the loaded set.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory,
                                                std::optional<coreml::MLComputeUnits> computeUnits,
                                                const DownloadProgressHandler& progressHandler);

    // Low-precision GPU accumulation on; all units, or CPU and Neural Engine
    // when the environment has "CI" (any value).
    static coreml::MLModelConfiguration defaultConfiguration();
    // All units, except the large fp16 high-context models on a machine with
    // less than 8 GiB of memory: those go to the CPU, with a warning.
    static coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    static coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                          const platform::sysinfo::HostProbe& host);

    // None when a size key is missing or not a plain signed decimal.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // Runs one chunk: each input is copied in and zero-padded to its array.
    // Throws SortformerError::inferenceFailed for a missing output; model
    // errors pass through unchanged. `config` is not consulted.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    const std::shared_ptr<coreml::MLModel>& mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }

    // A compiled bundle (".mlmodelc") loads as it is; anything else is
    // compiled to a temporary bundle first, deleted again once loaded.
    static std::shared_ptr<coreml::MLModel> loadModelFile(const std::filesystem::path& path,
                                                          const coreml::MLModelConfiguration& configuration);

    // "SortformerModels".
    static const AppLogger& logger();

private:
    struct Arrays;

    std::shared_ptr<coreml::MLModel> mainModel_;
    double compilationDuration_ = 0;
    std::shared_ptr<Arrays> arrays_;
};

}  // namespace velora
