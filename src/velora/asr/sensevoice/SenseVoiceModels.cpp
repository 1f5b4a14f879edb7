/*
 * Locates, fetches and opens the preprocessor, one encoder and the vocabulary. The precision
 * steers each step: encoderName picks the encoder, requiredFiles builds the file list from it, and
 * the presence check and both fetching methods work from that list, so the other encoders need not
 * be on disk. downloadAndLoad passes load to the hub helper as the step to run on the folder,
 * while download stops once the files are there.
 */
#include "velora/asr/sensevoice/SenseVoiceModels.h"

#include "velora/asr/RecognizerModelFolder.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelHub.h"

namespace velora {

namespace {

namespace fs = std::filesystem;
namespace senseVoiceNames = ModelNames::SenseVoice;

const AppLogger& senseVoiceModelsLogger() {
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

// Gives the name without an extension: requiredFiles appends ".mlmodelc", while load passes the
// bare name to loadModel.
std::string_view encoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8: return senseVoiceNames::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32: return senseVoiceNames::encoderFp32;
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return senseVoiceNames::encoder;
}

}  // namespace

fs::path SenseVoiceModels::modelFolder() {
    return RecognizerModelFolder::modelsRootDirectory() / Repo(Repo::senseVoiceSmall).folderName();
}

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return {std::string(senseVoiceNames::preprocessorFile), std::string(encoderName(precision)) + ".mlmodelc",
            std::string(senseVoiceNames::vocabularyFile)};
}

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    // Only the files of this precision count, so a folder holding just the int8 encoder is
    // incomplete for fp16.
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path folder = modelFolder();
    // The lambda captures the local folder and precision by reference; the helper needs its result
    // before it can return the models, so both are still alive when it runs.
    return ModelHub::loadWithRecovery<SenseVoiceModels>(
        Repo::senseVoiceSmall, RecognizerModelFolder::modelsRootDirectory(), requiredFiles(precision),
        std::string(precision.rawValue()), DownloadConfig::defaultConfig(), progressHandler,
        [&] { return load(folder, precision); });
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    return RecognizerModelFolder::download(Repo::senseVoiceSmall, requiredFiles(precision), force, progressHandler,
                                           senseVoiceModelsLogger(), "SenseVoice", std::string(precision.rawValue()));
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    coreml::MLModelConfiguration cpu;
    cpu.computeUnits = coreml::MLComputeUnits::cpuOnly;
    coreml::MLModelConfiguration encoderConfiguration;
    // cpuAndNeuralEngine keeps the GPU out, whereas all lets Core ML place the fp32 encoder there
    // as well. The preprocessor has its own configuration, so changing the encoder's units does
    // not move it.
    encoderConfiguration.computeUnits = precision == SenseVoiceEncoderPrecision::fp32
                                            ? coreml::MLComputeUnits::all
                                            : coreml::MLComputeUnits::cpuAndNeuralEngine;
    SenseVoiceModels models;
    models.preprocessor = RecognizerModelFolder::loadModel(senseVoiceNames::preprocessor, folder, cpu, "SenseVoice");
    models.encoder =
        RecognizerModelFolder::loadModel(encoderName(precision), folder, encoderConfiguration, "SenseVoice");
    models.vocabulary = RecognizerModelFolder::loadVocabulary(folder);
    senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(precision.rawValue()) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

}  // namespace velora
