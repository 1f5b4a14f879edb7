// One language's Parakeet transducer model set, for any language described
// by a configuration type: where the set lives, fetching it from the model
// hub, telling whether a folder holds it, loading it with its vocabulary.
// A language is added by declaring a type with the eleven static members:
//
//   struct Klingon {
//       static constexpr int blankId = 1024;
//       static inline const velora::Repo repo = ...;
//       static inline const std::string displayName = "Parakeet Klingon", logCategory = "ParakeetKlingon";
//       static inline const std::string preprocessorFile = "Preprocessor.mlmodelc", encoderFile = "Encoder.mlmodelc",
//           decoderFile = "Decoder.mlmodelc", vocabularyFile = "vocab.json";
//       static inline const std::optional<std::string> jointFile = "JointDecision.mlmodelc", fp32EncoderFile = std::nullopt;
//       static constexpr bool hasFp32Encoder = false;
//   };
//   auto models = velora::ParakeetLanguageModels<Klingon>::downloadAndLoad();
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/shared/download/ModelHub.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {

namespace parakeet_language {

using Vocabulary = std::unordered_map<int, std::string>;

// folder/file as an array of pieces (position = id) or an object keyed by
// decimal ids (other keys skipped). Throws AsrModelsError modelNotFound
// ("vocab.json") when missing, loadingFailed for any other layout.
Vocabulary readVocabulary(const std::filesystem::path& folder, const std::string& file, const std::string& displayName,
                          const AppLogger& logger);

// True for a directory as well as a regular file, which matters because compiled `.mlmodelc`
// models are directories.
bool fileExists(const std::filesystem::path& file);

}  // namespace parakeet_language

// Holds one loaded set and the static steps that produce it. `Config` is read only through its
// static members, so a missing one is a compile error once a function that uses it is
// instantiated. `load` is the step that fills the fields; a default-constructed value has null
// models and an empty vocabulary, with `blankId` already set.
template <class Config>
struct ParakeetLanguageModels {
    std::shared_ptr<const coreml::MLModel> preprocessor;
    std::shared_ptr<const coreml::MLModel> encoder;
    std::shared_ptr<const coreml::MLModel> decoder;
    std::shared_ptr<const coreml::MLModel> joint;  // none when the set has no joint model
    coreml::MLModelConfiguration configuration;
    parakeet_language::Vocabulary vocabulary;
    int blankId = Config::blankId;

    static coreml::MLModelConfiguration defaultConfiguration() {
        coreml::MLModelConfiguration configuration;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
        return configuration;
    }

    static std::filesystem::path defaultCacheDirectory() {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo(Config::repo));
    }

    // Looks only at whether the entries exist, without opening them, and asks for the vocabulary
    // as well as the models. `download` skips fetching when this is true, unless forced.
    static bool modelsExist(const std::filesystem::path& folder) {
        using parakeet_language::fileExists;
        std::vector<std::string> required{Config::preprocessorFile, Config::decoderFile};
        // With an fp32 encoder configured, either encoder file is enough, so neither name goes
        // into `required`; otherwise the single encoder is as mandatory as the rest.
        if (Config::hasFp32Encoder && Config::fp32EncoderFile) {
            if (!fileExists(folder / Config::encoderFile) && !fileExists(folder / *Config::fp32EncoderFile)) return false;
        } else {
            required.push_back(Config::encoderFile);
        }
        // Joint models are optional per language: without a `jointFile` a folder passes with no
        // joint in it.
        if (Config::jointFile) required.push_back(*Config::jointFile);
        for (const auto& file : required)
            if (!fileExists(folder / file)) return false;
        return fileExists(folder / Config::vocabularyFile);
    }

    // Returns the folder to hand to `load`, whether the set was already there or had to be
    // fetched. Errors from the file system or the hub are not caught here.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr) {
        const std::filesystem::path folder = to ? *to : defaultCacheDirectory();
        const auto log = logger();
        log.info("Preparing " + Config::displayName + " models at: " + folder.string());
        // Forcing deletes the whole folder, other files in it included, before fetching, and skips
        // the presence check.
        if (force) {
            if (std::filesystem::exists(folder)) std::filesystem::remove_all(folder);
        } else if (modelsExist(folder)) {
            log.info(Config::displayName + " models already present at: " + folder.string());
            return folder;
        }
        std::vector<std::string> files{Config::preprocessorFile, Config::decoderFile, chosenEncoder(useInt8Encoder).first};
        // Adds the encoder that `chosenEncoder` did not pick: with `useInt8Encoder` true the fp32
        // file joins the list, with false `encoderFile` does.
        if (Config::hasFp32Encoder && downloadBothEncoders && Config::fp32EncoderFile)
            files.push_back(useInt8Encoder ? *Config::fp32EncoderFile : Config::encoderFile);
        if (Config::jointFile) files.push_back(*Config::jointFile);
        // The models it returns are not kept; `load` calls the hub again for its own. The hub is
        // given the parent of `folder`, as in `load`, so the two calls must keep agreeing on that
        // path.
        ModelHub::loadModels(Config::repo, files, folder.parent_path(), coreml::MLComputeUnits::cpuAndNeuralEngine,
                             std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
        log.info("Successfully downloaded " + Config::displayName + " models");
        return folder;
    }

    // Builds the whole set or throws; no partly filled value is returned. Models are looked up
    // under the same names that were requested, then the vocabulary is read from `folder` itself.
    static ParakeetLanguageModels load(const std::filesystem::path& folder, bool useInt8Encoder = true,
                                       const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                       const DownloadProgressHandler& progressHandler = nullptr) {
        const auto log = logger();
        log.info("Loading " + Config::displayName + " models from: " + folder.string());
        ParakeetLanguageModels models;
        // A caller's configuration replaces the default as a whole; the two are not merged field
        // by field.
        models.configuration = configuration ? *configuration : defaultConfiguration();
        const auto [encoderFile, encoderKind] = chosenEncoder(useInt8Encoder);
        std::vector<std::string> files{Config::preprocessorFile, encoderFile, Config::decoderFile};
        if (Config::jointFile) files.push_back(*Config::jointFile);
        const auto loaded = ModelHub::loadModels(Config::repo, files, folder.parent_path(), models.configuration.computeUnits,
                                                 std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
        // Turns an absent name into null instead of throwing, so the checks below can raise an
        // `AsrModelsError` that names the language.
        auto take = [&](const std::string& file) -> std::shared_ptr<const coreml::MLModel> {
            const auto found = loaded.find(file);
            return found == loaded.end() ? nullptr : found->second;
        };
        models.preprocessor = take(Config::preprocessorFile);
        models.encoder = take(encoderFile);
        models.decoder = take(Config::decoderFile);
        if (!models.preprocessor || !models.encoder || !models.decoder)
            throw AsrModelsError::loadingFailed("Failed to load " + Config::displayName +
                                                " models (preprocessor, encoder, or decoder missing)");
        // When a joint file is configured its absence is an error, so a null `joint` in a returned
        // set means the language has none.
        if (Config::jointFile) {
            models.joint = take(*Config::jointFile);
            if (!models.joint) throw AsrModelsError::loadingFailed("Failed to load " + Config::displayName + " joint model");
        }
        log.info("Loaded preprocessor, encoder (" + encoderKind + "), decoder" + (models.joint ? ", and joint" : ""));
        models.vocabulary = parakeet_language::readVocabulary(folder, Config::vocabularyFile, Config::displayName, log);
        log.info("Successfully loaded " + Config::displayName + " models with " + std::to_string(models.vocabulary.size()) +
                 " tokens");
        return models;
    }

    // Passes the same encoder flag to both steps so they choose the same file name. `force` and
    // `downloadBothEncoders` stay false here; a caller who needs either calls `download` and
    // `load` separately.
    static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                                  bool useInt8Encoder = true,
                                                  const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                                  const DownloadProgressHandler& progressHandler = nullptr) {
        return load(download(to, useInt8Encoder, false, false, progressHandler), useInt8Encoder, configuration,
                    progressHandler);
    }

    // The encoder file for the flag and how the log names it.
    static std::pair<std::string, std::string> chosenEncoder(bool useInt8Encoder) {
        // Languages without an fp32 variant ignore the flag and use `encoderFile`.
        if (!Config::hasFp32Encoder) return {Config::encoderFile, "default"};
        if (useInt8Encoder) return {Config::encoderFile, "int8"};
        // The fallback avoids reading an empty optional when a type sets `hasFp32Encoder` but
        // names no fp32 file.
        return {Config::fp32EncoderFile.value_or(Config::encoderFile), "fp32"};
    }

private:
    static AppLogger logger() { return AppLogger(Config::logCategory); }
};

}  // namespace velora
