// The chunked diarizer's two models, the powerset segmentation model and the
// speaker-embedding model, with the seconds it took to get them ready. They
// come from the model hub into the cache folder "speaker-diarization" (a
// damaged cache is purged and fetched once more), or from two local paths.
//
//   auto models = velora::DiarizerModels::download();
//   velora::DiarizerManager diarizer;
//   diarizer.initialize(models);
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velora {

struct DiarizerModels {
    std::shared_ptr<coreml::MLModel> segmentationModel;
    std::shared_ptr<coreml::MLModel> embeddingModel;
    double compilationDuration = 0;  // seconds, downloading included

    // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    static const std::set<std::string>& requiredModelNames();

    // Fetches what the cache lacks and loads both models with the
    // configuration's compute units. `directory` is the repository folder
    // (default: defaultModelsDirectory()); the cache is its parent's
    // "speaker-diarization" folder. Offline mode, cancellation and passing
    // network faults keep the cache and rethrow; any other load failure purges
    // the folder and tries once more. DiarizerError(modelDownloadFailed) when
    // a model is still missing afterwards.
    static DiarizerModels download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = nullptr);
    // The same as download().
    static DiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                               const DownloadProgressHandler& progressHandler = nullptr);
    static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                           const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                           const DownloadProgressHandler& progressHandler = nullptr);

    // Two compiled bundles on disk, no network. Core ML's errors are rethrown;
    // the embedding model is not tried when the segmentation model fails.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt);

    // The "speaker-diarization" folder of the models directory.
    static std::filesystem::path defaultModelsDirectory();
    // All compute units with low-precision GPU accumulation; CPU and Neural
    // Engine instead when the variable "CI" is set (to any value).
    static coreml::MLModelConfiguration defaultConfiguration();
};

}  // namespace velora
