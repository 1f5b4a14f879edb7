/*
 * Finds, downloads and loads the two CoreML models of the FSMN detector. Paths build on each
 * other: modelsRootDirectory gives the root, modelFolder adds the repository's folder name, and
 * download and load work inside that folder. downloadAndLoad chains the two steps and never forces
 * a new download.
 */
#include "velora/vad/FsmnVadModels.h"

#include "velora/asr/parakeet/ASRError.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <system_error>

namespace velora {

namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::FsmnVad;

// Built on first use, so nothing here depends on the order in which globals of different files are
// initialised.
const AppLogger& logger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

// Prefers the compiled bundle and turns to the package only when no bundle exists. A bundle that
// exists but fails to load is not retried as a package.
std::shared_ptr<const coreml::MLModel> loadModel(std::string_view name, const fs::path& folder,
                                                 coreml::MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    // With an error code, exists reports an unreadable path as false instead of throwing, so the
    // caller gets the "not found" error below.
    std::error_code error;
    if (fs::exists(compiled, error)) return coreml::MLModel::load(compiled, configuration);
    if (fs::exists(package, error)) return coreml::MLModel::loadPackage(package, configuration);
    throw ASRError::processingFailed("FSMN-VAD model not found: " + std::string(name));
}

}  // namespace

// A failed lookup of the standard directory is not fatal, but models in the temporary folder may
// have to be downloaded again later.
fs::path FsmnVadModels::modelsRootDirectory() {
    try {
        return MLModelConfigurationUtils::defaultModelsDirectory(std::nullopt);
    } catch (const std::exception&) {
        return fs::temp_directory_path() / "Velora" / "Models";
    }
}

fs::path FsmnVadModels::modelFolder() { return modelsRootDirectory() / Repo(Repo::fsmnVad).folderName(); }

// Both must be there, so a folder holding just one of them counts as missing and download fetches
// again.
bool FsmnVadModels::modelsExist(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / names::preprocessorFile, error) && fs::exists(folder / names::scorerFile, error);
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = modelFolder();
    if (force) {
        // A failed removal is ignored and the download still runs.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    // The hub receives the root, not the folder: the path returned below relies on it placing the
    // files under the repository's folder name.
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels models;
    models.preprocessor = loadModel(names::preprocessor, folder, coreml::MLComputeUnits::cpuOnly);
    models.scorer = loadModel(names::scorer, folder, coreml::MLComputeUnits::cpuAndNeuralEngine);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

}  // namespace velora
