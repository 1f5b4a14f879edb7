/*
 * Finds, fetches and opens the files of one weight precision. Downloading and loading are separate
 * steps joined only by a folder path, so load also works on a folder filled by other means. The
 * precision given to both steps must match, because it selects the encoder and decoder files that
 * are checked, fetched and opened. The preprocessor, projection and vocabulary names do not depend
 * on it in load.
 */
#include "velora/asr/canary/CanaryModels.h"

#include "velora/asr/RecognizerModelFolder.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/ModelHub.h"

#include <string>
#include <system_error>

namespace velora {

namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::Canary;

// Created on first use, which the language makes thread-safe, and independent of static
// initialization order.
const AppLogger& logger() {
    static const AppLogger instance("CanaryModels");
    return instance;
}

coreml::MLModelConfiguration configurationFor(coreml::MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

std::string_view encoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return names::encoderInt4;
        case CanaryPrecision::fp16: return names::encoder;
        case CanaryPrecision::int8: return names::encoderInt8;
    }
    // Reached only by a value outside the enumerators. decoderName falls back to int4 as well, so
    // encoder and decoder stay a matching pair.
    return names::encoderInt4;
}

std::string_view decoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return names::decoderInt4;
        case CanaryPrecision::fp16: return names::decoder;
        case CanaryPrecision::int8: return names::decoderInt8;
    }
    return names::decoderInt4;
}

// The path does not contain the precision, so all variants share one folder.
fs::path canaryFolder() { return CanaryModels::modelsRootDirectory() / Repo(Repo::canary1bV2).folderName(); }

}  // namespace

fs::path CanaryModels::modelsRootDirectory() { return RecognizerModelFolder::modelsRootDirectory(); }

bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    for (const auto& name : names::requiredModels(precision)) {
        std::error_code error;
        // The error_code overload turns a file system error, such as an unreadable folder, into
        // "not present" instead of an exception. Only existence is tested, not size or content.
        if (!fs::exists(at / name, error)) return false;
    }
    return true;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
    return load(download(precision, false, progressHandler), precision);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = canaryFolder();
    if (force) {
        std::error_code ignored;
        // Deletes the other precisions' files too, since they live in the same folder. A failed
        // deletion is not reported and the download goes ahead regardless.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    const std::string variant(rawValue(precision));
    logger().info("Downloading Canary models (" + variant + ") from HuggingFace...");
    // The hub receives the root while the caller gets the Canary folder below it, so both must
    // derive the same folder name from the repo.
    ModelHub::download(Repo::canary1bV2, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    logger().info("Successfully downloaded Canary models");
    return folder;
}

std::shared_ptr<const coreml::MLModel> CanaryModels::loadModel(std::string_view named, const fs::path& from,
                                                               const coreml::MLModelConfiguration& configuration) {
    return RecognizerModelFolder::loadModel(named, from, configuration, "Canary");
}

// Checks nothing up front: the first file that fails to load throws, and no partly filled set is
// returned.
CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    const auto cpu = configurationFor(coreml::MLComputeUnits::cpuOnly);
    // Encoder and decoder share one configuration, so they run on the same compute units.
    const auto encoderDecoder = configurationFor(precision == CanaryPrecision::int8
                                                     ? coreml::MLComputeUnits::cpuOnly
                                                     : coreml::MLComputeUnits::cpuAndNeuralEngine);
    const auto projection = configurationFor(coreml::MLComputeUnits::cpuAndNeuralEngine);
    CanaryModels models;
    models.preprocessor = loadModel(names::preprocessor, from, cpu);
    models.encoder = loadModel(encoderName(precision), from, encoderDecoder);
    models.decoder = loadModel(decoderName(precision), from, encoderDecoder);
    models.projection = loadModel(names::projection, from, projection);
    models.tokenizer = std::make_shared<const Tokenizer>(from / names::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

}  // namespace velora
