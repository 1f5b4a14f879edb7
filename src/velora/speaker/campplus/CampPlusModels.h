// The two CAM++ models: a preprocessor that turns a waveform into acoustic
// features and the network that turns the features into a speaker embedding.
// They live in the folder "campplus" under the models root, compiled
// (".mlmodelc") or as packages (".mlpackage") that are compiled on load.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>

namespace velora {

struct CampPlusModels {
    CampPlusModels(std::shared_ptr<coreml::MLModel> preprocessor, std::shared_ptr<coreml::MLModel> model);

    std::shared_ptr<coreml::MLModel> preprocessor;  // "CamPlusPreprocessor": waveform to features
    std::shared_ptr<coreml::MLModel> model;         // "CamPlusPlus": features to embedding

    // download(false) and then load from the folder it returns.
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = nullptr);
    // The model folder under the default models root, fetched from the model
    // hub unless both compiled models are already there (or `force` is on, which
    // deletes the folder first). Hub errors propagate.
    static std::filesystem::path download(bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr);
    // The same under a models root of the caller's choosing.
    static std::filesystem::path download(const std::filesystem::path& modelsRoot, bool force,
                                          const DownloadProgressHandler& progressHandler);
    // The preprocessor on the CPU, the network on CPU and GPU. Throws
    // ASRError::processingFailed("CAM++ model not found: <name>") when neither
    // form of a model is in the folder; Core ML errors propagate.
    static CampPlusModels load(const std::filesystem::path& folder);
    // Both compiled models are in the folder.
    static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace velora
