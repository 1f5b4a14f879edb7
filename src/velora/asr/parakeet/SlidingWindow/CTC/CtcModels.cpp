/*
 * Gets the mel-spectrogram and encoder models and their vocabulary from disk or the model hub and
 * bundles them in one value. download() and load() go through ModelHub, which is given the parent
 * of the model folder, while loadDirect() opens the files in the folder itself. Both loading
 * routes use defaultConfiguration() and read the vocabulary last, so a returned CtcModels has all
 * its parts. Failures leave as exceptions, not as a partly filled value.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"

#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/asr/parakeet/AsrVocabulary.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TextFile.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following links, so a dangling link counts as present and a
// forced download removes it too. File system errors do not throw.
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// Opens one model file, first as it is and then through compilation. `fileName` locates it, while
// `modelName` serves only the log and the error.
std::shared_ptr<const coreml::MLModel> loadDirectModel(const fs::path& folder, std::string_view fileName,
                                                       std::string_view modelName,
                                                       const coreml::MLModelConfiguration& configuration) {
    const auto file = folder / fileName;
    // Checked first, so that a missing file is reported as modelNotFound and not as a failed
    // compilation.
    if (!itemExists(file)) throw AsrModelsError::modelNotFound(std::string(modelName), file);
    try {
        auto model = coreml::MLModel::load(file, configuration);
        CtcModels::logger().info("Loaded " + std::string(modelName) + " directly from: " + file.string());
        return model;
    } catch (const std::exception&) {
        CtcModels::logger().info("Direct load failed, attempting compilation...");
    }
    // Reached only when the plain load threw. That first error is dropped; one thrown here goes to
    // the caller.
    return coreml::MLModel::loadPackage(file, configuration);
}

}  // namespace

const AppLogger& CtcModels::logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(variant.repo());
}

coreml::MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine);
}

bool CtcModels::modelsExist(const fs::path& folder) {
    for (auto name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath,
                      ModelNames::CTC::vocabularyPath}) {
        if (!itemExists(folder / name)) return false;
    }
    return true;
}

// Ensures the variant's files are in place and returns their folder, which load() can take as it
// is.
fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
    const auto target = to.value_or(defaultCacheDirectory(variant));
    logger().info("Preparing CTC models (" + std::string(variant.displayName()) + ") at: " + target.string());
    // ModelHub gets the parent and the repository, not `target` itself, so `target` must carry the
    // variant's folder name for the two to agree.
    const auto parent = target.parent_path();
    // Removing the folder first also skips the presence check, so a forced call always goes on to
    // ModelHub.
    if (force) {
        if (itemExists(target)) fs::remove_all(target);
    } else if (modelsExist(target)) {
        // Presence is judged by name alone: nothing is opened on this path.
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    // The loaded models are discarded here; load() asks for them again.
    for (auto name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath}) {
        ModelHub::loadModels(variant.repo(), {std::string(name)}, parent, coreml::MLComputeUnits::cpuAndNeuralEngine);
    }
    logger().info("Successfully downloaded CTC models (" + std::string(variant.displayName()) + ")");
    return target;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models (" + std::string(variant.displayName()) + ") from: " + folder.string());
    const auto parent = folder.parent_path();
    const auto configuration = defaultConfiguration();
    const std::string melName(ModelNames::CTC::melSpectrogramPath);
    const std::string encoderName(ModelNames::CTC::audioEncoderPath);
    // Only the compute units reach ModelHub; the full configuration is stored in the result.
    auto models = ModelHub::loadModels(variant.repo(), {melName, encoderName}, parent, configuration.computeUnits);
    const auto mel = models.find(melName);
    const auto encoder = models.find(encoderName);
    // A missing entry and a null model are treated alike, so both pointers in the result can be
    // relied on to be set.
    if (mel == models.end() || !mel->second || encoder == models.end() || !encoder->second) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    // Read from `folder` itself, after the models: a missing vocabulary shows up only once both
    // have loaded.
    auto vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models (" + std::string(variant.displayName()) + ") and vocabulary");
    return CtcModels{mel->second, encoder->second, configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
    // With force false a complete folder is reused. Passing on the returned path means the default
    // folder is resolved in download() alone.
    return load(download(to, variant, false), variant);
}

// `variant` is only recorded in the result; the files are not checked against it.
CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + folder.string());
    const auto configuration = defaultConfiguration();
    auto mel = loadDirectModel(folder, ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::melSpectrogram,
                               configuration);
    auto encoder = loadDirectModel(folder, ModelNames::CTC::audioEncoderPath, ModelNames::CTC::audioEncoder,
                                   configuration);
    logger().info("CTC models loaded with computeUnits: " +
                  std::string(coreml::computeUnitsName(configuration.computeUnits)));
    auto vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                  " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

CtcModels::Vocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const auto file = folder / ModelNames::CTC::vocabularyPath;
    if (!itemExists(file)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    const auto document = nlohmann::json::parse(readWholeTextFile(file));
    Vocabulary vocabulary;
    // All or nothing: one value that is not text empties the whole vocabulary. {"0": "a", "1": 5}
    // gives no entries, not one.
    bool allTexts = document.is_object();
    if (allTexts) {
        for (const auto& value : document) allTexts = allTexts && value.is_string();
    }
    if (allTexts) {
        for (const auto& [key, value] : document.items()) {
            // Only the key decides here, as every value is known to be text by now: {"12": "ab",
            // "x": "c"} gives the single entry 12.
            if (auto id = AsrVocabulary::tokenId(key)) vocabulary[*id] = value.get<std::string>();
        }
    }
    // Logged for an empty result too; a count of 0 is the only sign of an unexpected JSON shape,
    // since nothing is thrown for it.
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  file.string());
    return vocabulary;
}

}  // namespace velora
