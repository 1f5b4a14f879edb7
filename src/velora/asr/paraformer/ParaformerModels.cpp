/*
 * Locates, fetches and loads the files that make up one model set. The precision picks the encoder
 * and decoder variants, while the preprocessor, weight model and vocabulary are shared by both.
 * requiredFiles drives the completeness check and both download routes, and load then opens the
 * matching models from the folder.
 */
#include "velora/asr/paraformer/ParaformerModels.h"

#include "velora/asr/RecognizerModelFolder.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelHub.h"

namespace velora {

namespace {

namespace fs = std::filesystem;
namespace paraformerNames = ModelNames::ParaformerZh;

// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
// static objects are initialised.
const AppLogger& paraformerModelsLogger() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

coreml::MLModelConfiguration paraformerModelsConfigurationFor(coreml::MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace

// Uses the same root and repo that downloadAndLoad gives to the hub; if they differed, load would
// look in another folder than the one filled.
fs::path ParaformerModels::modelFolder() {
    return RecognizerModelFolder::modelsRootDirectory() / Repo(Repo::paraformerLargeZh).folderName();
}

// The choice of variant is made here for file names and again in load for model names. Both must
// change together, or a folder could count as complete while load asks for a model that was not
// fetched.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    const bool int8 = precision == ParaformerPrecision::int8;
    return {std::string(paraformerNames::preprocessorFile), std::string(int8 ? paraformerNames::encoderInt8File : paraformerNames::encoderFile),
            std::string(paraformerNames::cifAlphasFile), std::string(int8 ? paraformerNames::decoderInt8File : paraformerNames::decoderFile),
            std::string(paraformerNames::vocabularyFile)};
}

// A partly fetched set counts as absent, since one incomplete file is enough to make the list
// non-empty. The other precision's files are not looked at.
bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path folder = modelFolder();
    // The lambda holds folder and precision by reference, so it must be run before this function
    // returns. It may run more than once, as each call builds a new set from the folder.
    return ModelHub::loadWithRecovery<ParaformerModels>(
        Repo::paraformerLargeZh, RecognizerModelFolder::modelsRootDirectory(), requiredFiles(precision), std::nullopt,
        DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, precision); });
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    return RecognizerModelFolder::download(Repo::paraformerLargeZh, requiredFiles(precision), force, progressHandler,
                                           paraformerModelsLogger(), "Paraformer");
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    const auto cpu = paraformerModelsConfigurationFor(coreml::MLComputeUnits::cpuOnly);
    const auto neural = paraformerModelsConfigurationFor(coreml::MLComputeUnits::cpuAndNeuralEngine);
    const bool int8 = precision == ParaformerPrecision::int8;
    // Filled as a local value, so an exception from a later step releases the models already
    // loaded and the caller never receives a partial set.
    ParaformerModels models;
    models.preprocessor = RecognizerModelFolder::loadModel(paraformerNames::preprocessor, folder, cpu, "Paraformer");
    models.encoder =
        RecognizerModelFolder::loadModel(int8 ? paraformerNames::encoderInt8 : paraformerNames::encoder, folder, neural, "Paraformer");
    models.cifAlphas = RecognizerModelFolder::loadModel(paraformerNames::cifAlphas, folder, neural, "Paraformer");
    models.decoder =
        RecognizerModelFolder::loadModel(int8 ? paraformerNames::decoderInt8 : paraformerNames::decoder, folder, neural, "Paraformer");
    models.vocabulary = RecognizerModelFolder::loadVocabulary(folder);
    paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(precision.rawValue()) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace velora
