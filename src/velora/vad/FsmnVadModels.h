// The two models of the FSMN voice activity detector (a feature
// preprocessor and a frame scorer): where they live, fetching them from the
// model hub and loading them, compiling a ".mlpackage" when no compiled
// bundle is there.
//
//   auto models = velora::FsmnVadModels::downloadAndLoad();
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>

namespace velora {

struct FsmnVadModels {
    std::shared_ptr<const coreml::MLModel> preprocessor;  // "waveform" → "features"
    std::shared_ptr<const coreml::MLModel> scorer;        // "feats" → "scores"

    // <application support>/Velora/Models, or the temporary folder's Velora/Models without one.
    static std::filesystem::path modelsRootDirectory();
    static std::filesystem::path modelFolder();

    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = nullptr);
    // The model folder, fetched unless both compiled models are there (always with `force`).
    static std::filesystem::path download(bool force, const DownloadProgressHandler& progressHandler = nullptr);
    // The preprocessor on the CPU, the scorer on CPU and Neural Engine.
    // Throws ASRError(processingFailed) "FSMN-VAD model not found: <name>"
    // when neither form of a model is in `folder`.
    static FsmnVadModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace velora
