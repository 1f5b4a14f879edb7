/*
 * Turns a request into a loaded model set through static functions that keep no state, so results
 * live in the caller's UnifiedModels. fetchAndLoad settles the folder and hands ModelHub the
 * required file names and a callback; that callback, normally a call to load, then opens the
 * bundles. Inside load the order matters, because the RNNT decoder is built from the two models
 * opened just before it.
 */
#include "velora/asr/parakeet/unified/UnifiedModelLoader.h"

#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"

namespace velora {

namespace fs = std::filesystem;

coreml::MLModelConfiguration UnifiedModelLoader::defaultConfiguration() {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

coreml::MLModelConfiguration UnifiedModelLoader::encoderConfiguration(
    UnifiedEncoderPrecision precision, const coreml::MLModelConfiguration& mlConfiguration) {
    // Both conditions must hold for the override: int8 with cpuOnly, or another precision with all
    // units, comes back exactly as passed.
    if (precision != UnifiedEncoderPrecision::int8 || mlConfiguration.computeUnits != coreml::MLComputeUnits::all) {
        return mlConfiguration;
    }
    // Built from defaults instead of copied, so apart from the compute units and thread count no
    // setting of the caller reaches the int8 encoder.
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.threadCount = mlConfiguration.threadCount;
    return configuration;
}

coreml::MLModelConfiguration UnifiedModelLoader::cpuOnlyConfiguration(
    const coreml::MLModelConfiguration& mlConfiguration) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
    configuration.threadCount = mlConfiguration.threadCount;
    return configuration;
}

// Uses the same default parent as fetchAndLoad, so a folder asked for here without a parent is the
// one fetched into.
fs::path UnifiedModelLoader::modelFolder(const std::optional<fs::path>& parent) {
    return parent.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) /
           Repo(Repo::parakeetUnified).folderName();
}

// The encoder name comes from the request, so a folder that holds another precision's encoder does
// not count as complete.
std::set<std::string> UnifiedModelLoader::requiredFiles(std::string_view encoderFile) {
    return {std::string(encoderFile), std::string(ModelNames::ParakeetUnified::decoderFile),
            std::string(ModelNames::ParakeetUnified::jointDecisionFile), std::string(ModelNames::ParakeetUnified::vocab)};
}

void UnifiedModelLoader::load(const fs::path& folder, const Request& request, UnifiedModels& models,
                              const AppLogger& logger, const ModelLoader& modelLoader) {
    // An empty std::function tests false, which is how the nullptr default selects the real
    // loader.
    const ModelLoader open = modelLoader ? modelLoader : ModelLoader([](const fs::path& bundle,
                                                                        const coreml::MLModelConfiguration& c) {
        return coreml::MLModel::load(bundle, c);
    });
    try {
        models.encoder = open(folder / request.encoderFile,
                              encoderConfiguration(request.precision, request.mlConfiguration));
    } catch (const std::exception& error) {
        // The hint concerns int8 alone; other precisions fail without a log line here.
        if (request.precision == UnifiedEncoderPrecision::int8) {
            logger.error(std::string(int8EncoderFailurePrefix) + error.what());
        }
        // A bare throw keeps the error's dynamic type, which throwing `error` by name would slice
        // to std::exception.
        throw;
    }
    const auto cpuOnly = cpuOnlyConfiguration(request.mlConfiguration);
    models.decoder = open(folder / ModelNames::ParakeetUnified::decoderFile, cpuOnly);
    models.jointDecision = open(folder / ModelNames::ParakeetUnified::jointDecisionFile, cpuOnly);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetUnified::vocab);
    // Shares ownership of the two models with `models`, and refuses a null one with
    // std::invalid_argument.
    models.rnntDecoder = std::make_shared<UnifiedRnntDecoder>(models.decoder, models.jointDecision, request.config);
    models.melExtractor = std::make_shared<const UnifiedMelExtractor>(request.config.melFeatures,
                                                                      request.melWindowSamples);
}

void UnifiedModelLoader::fetchAndLoad(const std::optional<fs::path>& parent, const Request& request,
                                      const std::optional<std::string>& variant,
                                      const DownloadProgressHandler& progressHandler,
                                      const std::function<void(const fs::path& folder)>& load) {
    // Resolved once, so the hub's root and the folder given to `load` cannot differ.
    const fs::path root = parent.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = modelFolder(root);
    ModelHub::loadWithRecovery<bool>(Repo::parakeetUnified, root, requiredFiles(request.encoderFile), variant,
                                     DownloadConfig::defaultConfig(), progressHandler, std::function<bool()>([&] {
                                         // The returned true carries no information: a failed load
                                         // shows itself only by throwing, so `load` must not
                                         // swallow its errors.
                                         load(folder);
                                         return true;
                                     }));
}

}  // namespace velora
