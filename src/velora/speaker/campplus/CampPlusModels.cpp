/*
 * Finds, fetches and opens the pair of Core ML models. Downloading settles on a folder under a
 * models root and contacts the hub only when that folder is incomplete or a refresh is forced.
 * Loading takes such a folder and opens both models, each from its compiled form or else from its
 * package. The two steps are linked only by the returned path, so a caller can also load a folder
 * it filled itself.
 */
#include "velora/speaker/campplus/CampPlusModels.h"

#include "velora/asr/parakeet/ASRError.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"

#include <system_error>
#include <utility>

namespace velora {

namespace {

namespace fs = std::filesystem;

// Built on first use, which avoids depending on the initialisation order of other static objects.
const AppLogger& logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

fs::path folderUnder(const fs::path& modelsRoot) { return modelsRoot / Repo(Repo::campPlus).folderName(); }

// The compiled form wins when both are present. Existence is tested with an error code, so a path
// that cannot be examined counts as absent instead of throwing a filesystem error.
std::shared_ptr<coreml::MLModel> loadModel(const fs::path& folder, std::string_view name,
                                           coreml::MLComputeUnits units) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(units);
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    std::error_code error;
    if (fs::exists(compiled, error)) return coreml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    if (fs::exists(package, error)) return coreml::MLModel::loadPackage(package, configuration);
    throw ASRError::processingFailed("CAM++ model not found: " + std::string(name));
}

}  // namespace

CampPlusModels::CampPlusModels(std::shared_ptr<coreml::MLModel> preprocessor, std::shared_ptr<coreml::MLModel> model)
    : preprocessor(std::move(preprocessor)), model(std::move(model)) {}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    return download(MLModelConfigurationUtils::defaultModelsDirectory(), force, progressHandler);
}

fs::path CampPlusModels::download(const fs::path& modelsRoot, bool force,
                                  const DownloadProgressHandler& progressHandler) {
    const fs::path folder = folderUnder(modelsRoot);
    if (force) {
        // A failed deletion is not reported, and the download below is still requested.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    // The hub receives the root, not the model folder. The path returned next is worked out
    // locally, so folderUnder must agree with where the hub puts this repository.
    ModelHub::download(Repo::campPlus, modelsRoot, std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progressHandler);
    return folder;
}

// If the second model fails to load, the exception leaves before anything is returned and the
// first is released with its pointer.
CampPlusModels CampPlusModels::load(const fs::path& folder) {
    auto preprocessor = loadModel(folder, ModelNames::CampPlus::preprocessor, coreml::MLComputeUnits::cpuOnly);
    auto model = loadModel(folder, ModelNames::CampPlus::model, coreml::MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return CampPlusModels(std::move(preprocessor), std::move(model));
}

// One missing model is enough for false, so a partly filled folder goes back to the hub. A
// filesystem error also counts as missing.
bool CampPlusModels::modelsExist(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / ModelNames::CampPlus::preprocessorFile, error) && fs::exists(folder / ModelNames::CampPlus::modelFile, error);
}

}  // namespace velora
