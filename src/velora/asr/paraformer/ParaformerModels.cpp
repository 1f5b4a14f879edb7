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
namespace names = ModelNames::ParaformerZh;

const AppLogger& logger() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

coreml::MLModelConfiguration configurationFor(coreml::MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace

fs::path ParaformerModels::modelFolder() {
    return RecognizerModelFolder::modelsRootDirectory() / Repo(Repo::paraformerLargeZh).folderName();
}

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    const bool int8 = precision == ParaformerPrecision::int8;
    return {std::string(names::preprocessorFile), std::string(int8 ? names::encoderInt8File : names::encoderFile),
            std::string(names::cifAlphasFile), std::string(int8 ? names::decoderInt8File : names::decoderFile),
            std::string(names::vocabularyFile)};
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path folder = modelFolder();
    return ModelHub::loadWithRecovery<ParaformerModels>(
        Repo::paraformerLargeZh, RecognizerModelFolder::modelsRootDirectory(), requiredFiles(precision), std::nullopt,
        DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, precision); });
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    return RecognizerModelFolder::download(Repo::paraformerLargeZh, requiredFiles(precision), force, progressHandler,
                                           logger(), "Paraformer");
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    const auto cpu = configurationFor(coreml::MLComputeUnits::cpuOnly);
    const auto neural = configurationFor(coreml::MLComputeUnits::cpuAndNeuralEngine);
    const bool int8 = precision == ParaformerPrecision::int8;
    ParaformerModels models;
    models.preprocessor = RecognizerModelFolder::loadModel(names::preprocessor, folder, cpu, "Paraformer");
    models.encoder =
        RecognizerModelFolder::loadModel(int8 ? names::encoderInt8 : names::encoder, folder, neural, "Paraformer");
    models.cifAlphas = RecognizerModelFolder::loadModel(names::cifAlphas, folder, neural, "Paraformer");
    models.decoder =
        RecognizerModelFolder::loadModel(int8 ? names::decoderInt8 : names::decoder, folder, neural, "Paraformer");
    models.vocabulary = RecognizerModelFolder::loadVocabulary(folder);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(precision.rawValue()) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace velora
