// A loaded Parakeet TDT model set (preprocessor, encoder, decoder, joint,
// optional CTC head, vocabulary) and every way to get one: from a folder the
// caller filled (loadLocal), from the model cache with download and repair
// (load), and the download, completeness and validation of a version's cache
// folder. Copies share the loaded models, so one set serves many recognisers.
//
//   auto models = velora::AsrModels::loadLocal(folder, velora::AsrModelVersion::ultra);
//   auto cached = velora::AsrModels::downloadAndLoad(std::nullopt, std::nullopt, velora::AsrModelVersion::v3);
//   models.vocabulary.at(42);
//
// Every operation throws AsrModelsError for its own failures and passes the
// errors of the model runtime, the download layer and the file system through
// unchanged.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "velora/asr/parakeet/AsrModelVersion.h"
#include "velora/asr/parakeet/AsrVocabulary.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velora {

// The file names of one version's model set, for one encoder precision.
struct AsrModelFileNames {
    std::string encoder;
    std::string decoder;
    std::string joint;
    std::string vocabulary;

    bool operator==(const AsrModelFileNames&) const = default;
};

struct AsrModels {
    // Absent exactly when the version's preprocessor runs the encoder.
    std::shared_ptr<coreml::MLModel> encoder;
    std::shared_ptr<coreml::MLModel> preprocessor;
    std::shared_ptr<coreml::MLModel> decoder;
    std::shared_ptr<coreml::MLModel> joint;
    // An auxiliary CTC output head, when one was found.
    std::shared_ptr<coreml::MLModel> ctcHead;
    // The configuration the set was loaded with.
    coreml::MLModelConfiguration configuration;
    AsrVocabulary::Map vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    // Separate preprocessor and encoder models (every version but tdtCtc110m).
    bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }

    // The "AsrModels" logger of every model-set operation.
    static const AppLogger& logger();

    // The v2 set of compiled models; the operations below use the per-version
    // sets of getRequiredModels instead.
    static const ModelNameSet& requiredModelNames();

    // ---- Catalogue (pure) -------------------------------------------------

    // The version's encoder, decoder, joint and vocabulary file names; the
    // precision matters for v3 only. The preprocessor is always
    // "Preprocessor.mlmodelc", the CTC head "CtcHead.mlmodelc".
    static AsrModelFileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The compiled models a complete folder of the version holds (the
    // vocabulary is checked on its own).
    static ModelNameSet getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The version's folder beside `from`: the parent of `from` with the
    // version's cache folder appended, whatever `from` is named.
    static std::filesystem::path repoPath(const std::filesystem::path& from, AsrModelVersion version);
    // The version's folder in the library's models directory (nothing is created).
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    // Throws AsrModelsError::loadingFailed when the version needs a newer
    // platform than the running one (redux and davede2 need version 15).
    static void checkPlatformSupport(AsrModelVersion version);
    // AsrVocabulary::parse.
    static AsrVocabulary::Map parseVocabulary(const std::filesystem::path& file);

    // ---- Configurations ---------------------------------------------------

    // cpuAndNeuralEngine, low-precision GPU accumulation allowed.
    static coreml::MLModelConfiguration defaultConfiguration();
    // cpuOnly when the environment holds "CI" (any value), else
    // cpuAndNeuralEngine; low-precision accumulation as `enableFP16`.
    static coreml::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    // Options with an empty output-backing map.
    static coreml::MLPredictionOptions optimizedPredictionOptions();

    // ---- Loading ----------------------------------------------------------

    // Loads the set from `from`/<file name>, no network, no repair. The
    // vocabulary must hold every id below the version's blank id (checked
    // before any model opens). A "CtcHead.mlmodelc" in the folder is loaded
    // too. Models get: preprocessor cpuOnly (the configuration's units for
    // tdtCtc110m), encoder `encoderComputeUnits` (else the configuration's),
    // CTC head, decoder and joint the configuration's; each keeps the
    // configuration's low-precision flag. Throws AsrModelsError
    // (modelNotFound for a missing model file) and the runtime's load errors.
    static AsrModels loadLocal(const std::filesystem::path& from, AsrModelVersion version,
                               const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                               std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt);

    // Loads the set from the model cache: `from` is any folder inside the
    // models directory; the files come from the version's folder beside it,
    // each fetched through ModelHub::loadModels (downloading what is missing,
    // repairing a corrupt cache once), in the order preprocessor, encoder,
    // decoder, joint, CTC head (tdtCtc110m only, optional), then the vocabulary.
    static AsrModels load(const std::filesystem::path& from,
                          const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          const DownloadProgressHandler& progressHandler = nullptr);
    // load from the version's default cache folder with precision int8.
    static AsrModels loadFromCache(const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = nullptr);
    // load of version v3, precision int8, from `from` or the default cache folder.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from = std::nullopt,
                                          const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                          std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          const DownloadProgressHandler& progressHandler = nullptr);

    // ---- Download and validation -----------------------------------------

    // Makes the version's folder beside `to` (default: the default cache
    // folder) complete: every model fetched and loadable once, then the
    // vocabulary, fetched on its own when the repository download left it
    // out. Without `force` a complete folder returns at once; with `force`
    // the version's folder is deleted and filled again (only that folder:
    // a `to` that is some other folder is never deleted). Returns the target.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                          const DownloadProgressHandler& progressHandler = nullptr);
    // download (not forced), then load from the folder it returns.
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                     const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                     std::optional<coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     const DownloadProgressHandler& progressHandler = nullptr);

    // Whether the version's folder beside `at` holds every required model and
    // the vocabulary (by path only; nothing is opened).
    static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) noexcept;
    // The same for the version the path names (case-insensitively; v3 when
    // it names none), precision int8.
    static bool modelsExist(const std::filesystem::path& at) noexcept;
    // Whether the default cache folder of the version is complete and every
    // model in it loads (cpuOnly). Every failure is logged and answered false.
    static bool isModelValid(AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8) noexcept;

private:
    // Fetches the vocabulary of the version into its folder beside
    // `targetDirectory` when it is not there, written atomically.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDirectory);
};

}  // namespace velora
