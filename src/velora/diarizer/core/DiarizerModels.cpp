/*
 * Obtains the segmentation and embedding models and returns them together with the seconds it
 * took. One path goes through the model hub, which is given a root folder and the two file names;
 * the other opens two local model files directly. The directory-based load() and
 * downloadIfNeeded() both end in download(), so a change there affects all three. Without a
 * configuration from the caller, both paths fall back to defaultConfiguration().
 */
#include "velora/diarizer/core/DiarizerModels.h"

#include "velora/diarizer/core/DiarizerError.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace velora {

namespace {

namespace fs = std::filesystem;

// Created on first use, so it does not depend on the initialisation order of other static objects.
const AppLogger& logger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

// The steady clock keeps the duration right when the system time is changed.
double diarizerModelsSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder the hub keeps "speaker-diarization" in: the parent of the
// repository folder ("a/b/" counts as "a/b").
fs::path hubRoot(const fs::path& directory) {
    fs::path folder = directory;
    // A path with a trailing slash has an empty file name, and its parent is the same folder
    // without the slash. Dropping the slash first makes "a/b/" and "a/b" both give "a".
    if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
    return folder.parent_path();
}

}  // namespace

// The set is built once, so the returned reference stays valid for the rest of the program's
// normal run.
const std::set<std::string>& DiarizerModels::requiredModelNames() {
    static const std::set<std::string> names = ModelNames::Diarizer::requiredModels();
    return names;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& directory,
                                        const std::optional<coreml::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    logger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = directory ? *directory : defaultModelsDirectory();
    // Only the compute units of the configuration reach the hub; its other settings have no effect
    // on this path.
    const auto units = (configuration ? *configuration : defaultConfiguration()).computeUnits;

    const std::string segmentationName(ModelNames::Diarizer::segmentationFile);
    const std::string embeddingName(ModelNames::Diarizer::embeddingFile);
    const auto loaded = ModelHub::loadModels(Repo::diarizer, {segmentationName, embeddingName}, hubRoot(folder), units,
                                             std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
    const auto segmentation = loaded.find(segmentationName);
    const auto embedding = loaded.find(embeddingName);
    // A missing entry and a null model are treated alike, so a result from here holds two non-null
    // models.
    if (segmentation == loaded.end() || !segmentation->second || embedding == loaded.end() || !embedding->second) {
        throw DiarizerError(DiarizerError::Kind::modelDownloadFailed);
    }
    // The duration covers the whole hub call, including any download it makes.
    return DiarizerModels{segmentation->second, embedding->second, diarizerModelsSecondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& directory,
                                    const std::optional<coreml::MLModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler) {
    return download(directory ? *directory : defaultModelsDirectory(), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& directory,
                                                const std::optional<coreml::MLModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler) {
    return download(directory, configuration, progressHandler);
}

// Unlike download(), this hands the full configuration to both models. Errors from loading pass
// through to the caller.
DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<coreml::MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const auto chosen = configuration ? *configuration : defaultConfiguration();
    const auto start = std::chrono::steady_clock::now();
    auto segmentation = coreml::MLModel::load(localSegmentationModel, chosen);
    auto embedding = coreml::MLModel::load(localEmbeddingModel, chosen);
    // Both loads count towards the duration, one after the other.
    return DiarizerModels{std::move(segmentation), std::move(embedding), diarizerModelsSecondsSince(start)};
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo(Repo::diarizer));
}

coreml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Only the presence of the CI variable counts; even CI=false selects the CPU and Neural
    // Engine.
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? coreml::MLComputeUnits::cpuAndNeuralEngine
                                                                : coreml::MLComputeUnits::all);
}

}  // namespace velora
