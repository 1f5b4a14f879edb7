/*
 * Locates, fetches, opens and checks the Core ML models and the vocabulary that make up one
 * recogniser set, from a folder the caller filled or from the hub's cache. A version and an
 * encoder precision pick the file names, and those names drive loading, downloading and the
 * completeness checks alike. The cache functions replace the last component of a given path with
 * the version's own folder name, while loadLocal reads the given folder itself. downloadAndLoad
 * runs download first and hands its result to load. Nothing is kept between calls but constants
 * and the logger.
 */
#include "velora/asr/parakeet/AsrModels.h"

#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "velora/asr/parakeet/AsrModelsError.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/RetryPolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view preprocessorFile = ModelNames::ASR::preprocessorFile;
constexpr std::string_view ctcHeadFile = ModelNames::ASR::ctcHeadFile;
constexpr platform::sysinfo::OperatingSystemVersion compressedEncoderPlatform{15, 0, 0};

using ModelMap = std::map<std::string, std::shared_ptr<coreml::MLModel>>;

// One model to fetch through the model hub, or to download.
struct ModelSpec {
    std::string fileName;
    // Kept per model because the preprocessor and the encoder may run on other hardware than the
    // decoder and the joint.
    coreml::MLComputeUnits computeUnits;
};

std::string computeUnitLabel(coreml::MLComputeUnits units) {
    switch (units) {
        case coreml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case coreml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case coreml::MLComputeUnits::all: return "all";
        case coreml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // A value outside the four labels prints its number, so the log line stays readable for a unit
    // not listed here.
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

bool existsAt(const fs::path& path) noexcept {
    std::error_code error;
    // The error_code overload does not throw: a path whose status cannot be read, for lack of
    // permission for example, counts as absent. A directory counts as existing just as a file
    // does.
    return fs::exists(path, error);
}

// The folder that holds `folder`; a trailing separator does not count as a
// component, so "models/parakeet-ultra/" and "models/parakeet-ultra" agree.
fs::path parentFolder(const fs::path& folder) {
    // For "models/parakeet-ultra/" the loop strips the empty last component once, and the return
    // then gives "models". The relative-path test ends the loop at "/", whose parent is itself.
    fs::path trimmed = folder;
    while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    return trimmed.parent_path();
}

// The hub wants a variant only where the repository has several encoders.
std::optional<std::string> variantFor(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // Must agree with getModelFileNames, where v3 is also the one version whose encoder file
    // depends on the precision. A version that gains a choice of encoders needs a change in both
    // places.
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(precision.rawValue());
}

// Asks for one file per call, because a hub call takes a single compute-unit setting for all the
// names passed to it. The answer is keyed by file name, so a caller that wants the model looks it
// up with modelNamed.
ModelMap fetchModel(AsrModelVersion version, const ModelSpec& spec, const fs::path& modelsDirectory,
                    const std::optional<std::string>& variant, const DownloadProgressHandler& progressHandler) {
    return ModelHub::loadModels(version.repo(), {spec.fileName}, modelsDirectory, spec.computeUnits, variant,
                                DownloadConfig::defaultConfig(), progressHandler);
}

// A missing name gives a null pointer instead of an exception, so each caller decides whether the
// absence is an error.
std::shared_ptr<coreml::MLModel> modelNamed(const ModelMap& models, const std::string& name) {
    auto found = models.find(name);
    return found == models.end() ? nullptr : found->second;
}

// Requires ids 0 to blankId - 1 without a gap: with a blank id of 1024, id 1023 must be present
// but 1024 need not be. Ids from the blank upwards are not looked at.
void checkVocabularyCoverage(const AsrVocabulary::Map& vocabulary, int blankId) {
    for (int id = 0; id < blankId; ++id) {
        if (!vocabulary.count(id)) {
            throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
        }
    }
}

// The CTC head of a fused-encoder set: the version's folder first, then its
// own hub repository. It is optional, so every failure but a cancellation
// ends in "no head".
std::shared_ptr<coreml::MLModel> loadOptionalCtcHead(const fs::path& versionFolder, const fs::path& modelsDirectory,
                                                     coreml::MLComputeUnits units,
                                                     const DownloadProgressHandler& progressHandler) {
    const auto& logger = AsrModels::logger();
    const std::string name(ctcHeadFile);
    const auto localHead = versionFolder / name;
    if (existsAt(localHead)) {
        try {
            coreml::MLModelConfiguration headConfiguration;
            headConfiguration.computeUnits = units;
            auto head = coreml::MLModel::load(localHead, headConfiguration);
            logger.info("[Beta] Loaded CTC head model from local directory");
            return head;
        } catch (const std::exception&) {
            // A head that is present but does not open is not fatal: after this warning control
            // falls through to the hub attempt below.
            logger.warning("CTC head model found but failed to load: " + localHead.string());
        }
    }
    try {
        auto models = ModelHub::loadModels(Repo::parakeetCtc110m, {name}, modelsDirectory, units, std::nullopt,
                                           DownloadConfig::defaultConfig(), progressHandler);
        if (auto head = modelNamed(models, name)) {
            logger.info("[Beta] Loaded CTC head model from HF repo");
            return head;
        }
    } catch (...) {
        // Held as a pointer so the same exception can be both classified and described. A
        // cancellation is rethrown, since taking it for a missing head would let load carry on
        // after the caller asked to stop.
        auto error = std::current_exception();
        if (RetryPolicy::isCancellation(error)) throw;
        logger.warning("CTC head model not available: " + platform::describeError(error));
    }
    // Also reached without a warning when the hub answers but holds no model under the head's
    // name.
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue

const AppLogger& AsrModels::logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

const ModelNameSet& AsrModels::requiredModelNames() {
    static const ModelNameSet names = ModelNames::ASR::requiredModels();
    return names;
}

// The precision matters for v3 alone; the other versions ignore it. A tdtCtc110m set gets an
// encoder name although its preprocessor holds the encoder, so callers must test hasFusedEncoder
// before they use that field.
AsrModelFileNames AsrModels::getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    using namespace ModelNames;
    switch (version) {
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m:
            return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile),
                    std::string(ASR::vocabularyFile)};
        case AsrModelVersion::v3:
            return {std::string(encoderPrecision.encoderFileName()), std::string(ASR::decoderFile),
                    std::string(ASR::jointV3File), std::string(ASR::vocabularyFile)};
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::davede2:
            return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File),
                    std::string(ASR::vocabularyFile)};
        case AsrModelVersion::tdtJa:
            return {std::string(TDTJa::encoderFile), std::string(TDTJa::decoderFile), std::string(TDTJa::jointFile),
                    std::string(TDTJa::vocabularyFile)};
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    throw AsrModelsError::loadingFailed("Unknown model version");
}

// Names the models without which a set is incomplete. The vocabulary is left out, and modelsExist
// tests it separately; the CTC head is left out because a set works without it.
ModelNameSet AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const auto names = getModelFileNames(version, encoderPrecision);
    ModelNameSet required{std::string(preprocessorFile), names.decoder, names.joint};
    if (!version.hasFusedEncoder()) required.insert(names.encoder);
    return required;
}

// Swaps the last component of the path for the version's folder: for ultra, "models/tmp" and
// "models/parakeet-ultra" both give "models/parakeet-ultra". Passing the models directory itself
// leads one level too high, to a folder beside "models".
fs::path AsrModels::repoPath(const fs::path& from, AsrModelVersion version) {
    return parentFolder(from) / version.repo().folderName();
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(version.repo());
}

// Versions without a requirement name pass on every platform. loadLocal, load and download call
// this first, so an unsupported version fails before any file is opened, fetched or removed.
void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    auto name = version.platformRequirementName();
    if (!name || platform::sysinfo::PlatformVersion::isAtLeast(compressedEncoderPlatform)) return;
    throw AsrModelsError::loadingFailed(
        std::string(*name) + " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). " +
        "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

AsrVocabulary::Map AsrModels::parseVocabulary(const fs::path& file) { return AsrVocabulary::parse(file); }

// ---------------------------------------------------------------------------
// Configurations

coreml::MLModelConfiguration AsrModels::defaultConfiguration() {
    coreml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // These units also serve the encoder unless the caller passes encoderComputeUnits. The
    // preprocessor of a set with a separate encoder is put on the CPU whatever is chosen here.
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

coreml::MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    coreml::MLModelConfiguration configuration;
    // Only the presence of the variable is tested, so CI=false or an empty value also selects the
    // CPU.
    configuration.computeUnits = std::getenv("CI") != nullptr ? coreml::MLComputeUnits::cpuOnly
                                                              : coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

coreml::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    coreml::MLPredictionOptions options;
    options.outputBackings.clear();
    return options;
}

// ---------------------------------------------------------------------------
// Loading from a folder the caller filled

AsrModels AsrModels::loadLocal(const fs::path& from, AsrModelVersion version,
                               const std::optional<coreml::MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<coreml::MLComputeUnits> encoderComputeUnits) {
    // Unlike load, this function reads the given folder as it stands: it derives no neighbouring
    // folder and downloads nothing.
    checkPlatformSupport(version);
    const auto config = configuration.value_or(defaultConfiguration());
    const auto encoderUnits = encoderComputeUnits.value_or(config.computeUnits);
    const auto names = getModelFileNames(version, encoderPrecision);

    // The vocabulary is small and cheap to check; a gap in it fails the load
    // before any (large) model is opened.
    auto vocabulary = parseVocabulary(from / names.vocabulary);
    checkVocabularyCoverage(vocabulary, version.blankId());

    // Builds a new configuration for each model, so the encoder can have units of its own. Only
    // the units and the low-precision flag are copied from the caller's configuration, which is
    // itself recorded whole in the result. Testing for the file first gives a missing one its own
    // error, with name and path.
    auto component = [&](const std::string& name, coreml::MLComputeUnits units) {
        const auto location = from / name;
        if (!existsAt(location)) throw AsrModelsError::modelNotFound(name, location);
        coreml::MLModelConfiguration componentConfiguration;
        componentConfiguration.computeUnits = units;
        componentConfiguration.allowLowPrecisionAccumulationOnGPU = config.allowLowPrecisionAccumulationOnGPU;
        return coreml::MLModel::load(location, componentConfiguration);
    };

    // Models loaded before a failure are released as the exception unwinds.
    AsrModels models;
    models.version = version;
    if (!version.hasFusedEncoder()) models.encoder = component(names.encoder, encoderUnits);
    // The head is picked up for any version when its file is there. Once present it must open: a
    // failure here ends the whole load, while load treats the head as optional.
    if (existsAt(from / std::string(ctcHeadFile))) models.ctcHead = component(std::string(ctcHeadFile), config.computeUnits);
    // A separate preprocessor runs on the CPU. A fused one also does the encoder's work, so it
    // gets the configured units instead.
    models.preprocessor = component(std::string(preprocessorFile),
                                    version.hasFusedEncoder() ? config.computeUnits : coreml::MLComputeUnits::cpuOnly);
    models.decoder = component(names.decoder, config.computeUnits);
    models.joint = component(names.joint, config.computeUnits);
    models.configuration = config;
    models.vocabulary = std::move(vocabulary);
    return models;
}

// ---------------------------------------------------------------------------
// Loading from the model cache

AsrModels AsrModels::load(const fs::path& from, const std::optional<coreml::MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<coreml::MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + from.string());
    const auto config = configuration.value_or(defaultConfiguration());
    const auto encoderUnits = encoderComputeUnits.value_or(config.computeUnits);
    const auto names = getModelFileNames(version, encoderPrecision);
    // The hub is given the folder above the one passed in, and repoPath derives the version's
    // folder from the same parent. The last component of the path therefore has no influence on
    // what is loaded.
    const auto modelsDirectory = parentFolder(from);
    const auto variant = variantFor(version, encoderPrecision);
    const std::string preprocessorName(preprocessorFile);

    // With no configuration and no encoder override, v3 yields two entries, the preprocessor on
    // cpuOnly and the encoder on cpuAndNeuralEngine; tdtCtc110m yields only the preprocessor, on
    // cpuAndNeuralEngine.
    std::vector<ModelSpec> frontEnd;
    if (version.hasFusedEncoder()) {
        frontEnd.push_back({preprocessorName, config.computeUnits});
    } else {
        frontEnd.push_back({preprocessorName, coreml::MLComputeUnits::cpuOnly});
        frontEnd.push_back({names.encoder, encoderUnits});
    }
    ModelMap kept;
    for (const auto& spec : frontEnd) {
        auto fetched = fetchModel(version, spec, modelsDirectory, variant, progressHandler);
        // A name absent from the hub's answer is passed over here; the null checks after the loop
        // turn it into an error that says which model is missing.
        if (auto model = modelNamed(fetched, spec.fileName)) {
            kept[spec.fileName] = std::move(model);
            logger().info("Loaded " + spec.fileName + " with compute units: " + computeUnitLabel(spec.computeUnits));
        }
    }

    AsrModels models;
    models.version = version;
    models.configuration = config;
    models.preprocessor = modelNamed(kept, preprocessorName);
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!version.hasFusedEncoder()) {
        models.encoder = modelNamed(kept, names.encoder);
        if (!models.encoder) {
            throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
        }
    }

    // The decoder and the joint are requested only after the front end has been checked, so a
    // missing preprocessor or encoder ends the load before either is fetched.
    models.decoder = modelNamed(
        fetchModel(version, {names.decoder, config.computeUnits}, modelsDirectory, variant, progressHandler),
        names.decoder);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

    models.joint = modelNamed(
        fetchModel(version, {names.joint, config.computeUnits}, modelsDirectory, variant, progressHandler),
        names.joint);
    if (!models.joint) {
        std::string message = "Failed to load joint model " + names.joint;
        // The hint goes to v3, redux, ultra and davede2 alike, since all four take jointV3File as
        // their joint.
        if (version.isV3Family()) message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + names.joint);

    const auto versionFolder = repoPath(from, version);
    if (version.hasFusedEncoder()) {
        models.ctcHead = loadOptionalCtcHead(versionFolder, modelsDirectory, config.computeUnits, progressHandler);
    }
    // Read from disk after the hub calls, from the version's folder and not from the path passed
    // in. This function has no step of its own for fetching a vocabulary; download has one, in
    // ensureVocabularyDownloaded.
    models.vocabulary = parseVocabulary(versionFolder / names.vocabulary);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::loadFromCache(const std::optional<coreml::MLModelConfiguration>& configuration,
                                   AsrModelVersion version, std::optional<coreml::MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler) {
    // The int8 precision is fixed here and affects v3 alone. A caller that wants another v3
    // encoder has to use load.
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<coreml::MLModelConfiguration>& configuration,
                                          std::optional<coreml::MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler) {
    // Runs the steps of load with v3 and int8 fixed. A folder named after another version still
    // leads to the v3 folder beside it, because load replaces the last component.
    const auto folder = from ? *from : defaultCacheDirectory(AsrModelVersion::v3);
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                progressHandler);
}

// ---------------------------------------------------------------------------
// Download

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const DownloadProgressHandler& progressHandler) {
    checkPlatformSupport(version);
    const auto target = to ? *to : defaultCacheDirectory(version);
    logger().info("Downloading ASR models to: " + target.string());
    const auto modelsDirectory = parentFolder(target);
    const auto variant = variantFor(version, encoderPrecision);

    if (force) {
        // The folder the download refills is the version's folder beside the
        // target; a target that is some other folder (the models directory,
        // another version's folder) holds files this call never restores.
        const auto versionFolder = repoPath(target, version);
        if (existsAt(versionFolder)) {
            std::error_code error;
            fs::remove_all(versionFolder, error);
            // The removal may have deleted part of the folder before it failed. Stopping here
            // keeps the fetch from running over the remains.
            if (error) throw platform::FileError(error.value(), "remove", versionFolder);
        }
    } else if (modelsExist(target, version, encoderPrecision)) {
        // Needs every required model and the vocabulary. A set that lacks only its vocabulary goes
        // on through the model loads below before the file is fetched.
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    const auto names = getModelFileNames(version, encoderPrecision);
    // No configuration is passed to a download, so the default units are used; load may open the
    // same files with others.
    const auto units = defaultConfiguration().computeUnits;
    std::vector<ModelSpec> downloads;
    if (version.hasFusedEncoder()) {
        // The encoder name is filled in even for a fused set, so leaving it out of this list is
        // what keeps it from being requested.
        downloads = {{std::string(preprocessorFile), units}, {names.decoder, units}, {names.joint, units}};
    } else {
        downloads = {{std::string(preprocessorFile), coreml::MLComputeUnits::cpuOnly},
                     {names.encoder, units},
                     {names.decoder, units},
                     {names.joint, units}};
    }
    // Loading each model once proves it is complete; the models themselves
    // are not needed here.
    for (const auto& spec : downloads) fetchModel(version, spec, modelsDirectory, variant, progressHandler);

    // Comes after the models so that a vocabulary already placed in the folder by then is found
    // and not fetched again.
    ensureVocabularyDownloaded(version, encoderPrecision, target);
    logger().info("Successfully downloaded ASR models");
    // Returns the target as it was given, not the version's folder. That suits load, which derives
    // the version's folder from it once more.
    return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path& targetDirectory) {
    const auto file = getModelFileNames(version, encoderPrecision).vocabulary;
    const auto path = repoPath(targetDirectory, version) / file;
    // Presence is enough: the content of an existing file is not examined here.
    if (existsAt(path)) return;

    logger().info("Vocabulary " + file + " missing after model download; fetching directly");
    const auto url = ModelRegistry::resolveModel(version.repo().remotePath(), file, "main");
    const auto data = ModelHub::fetchFile(url, file, 4, 1.0);

    std::error_code error;
    // An existing folder is not an error for this call, so only a real failure to create it
    // throws.
    fs::create_directories(path.parent_path(), error);
    if (error) throw platform::FileError(error.value(), "create folder", path.parent_path());
    // The whole file is in memory before anything is written, so a failed fetch leaves no file
    // that the existence test above would later accept.
    platform::fs::atomicWrite(path, data);
    // Whole kilobytes, rounded down: 2047 bytes are logged as 1 KB and anything under 1024 bytes
    // as 0 KB.
    logger().info("Downloaded vocabulary " + file + " (" + std::to_string(data.size() / 1024) + " KB)");
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<coreml::MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<coreml::MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler) {
    // With force off, a complete set is not fetched again. Both calls need the same version and
    // precision: for v3 the precision names the encoder file, and a mismatch would prepare one
    // file and open another.
    const auto folder = download(to, false, version, encoderPrecision, progressHandler);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler);
}

// ---------------------------------------------------------------------------
// Completeness and validation

bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) noexcept {
    // Building paths and names can throw, and an exception leaving a noexcept function ends the
    // program. Any failure is therefore reported as an incomplete set.
    try {
        const auto folder = repoPath(at, version);
        for (const auto& name : getRequiredModels(version, encoderPrecision)) {
            // Tests presence only, so a damaged model still counts; isModelValid goes further and
            // opens each one.
            if (!existsAt(folder / name)) return false;
        }
        return existsAt(folder / getModelFileNames(version, encoderPrecision).vocabulary);
    } catch (...) {
        return false;
    }
}

bool AsrModels::modelsExist(const fs::path& at) noexcept {
    // The first pattern, in this order, that occurs anywhere in the path wins.
    static const std::array<std::pair<std::string_view, AsrModelVersion::Value>, 7> patterns{{
        {"parakeet-tdt-ctc-110m", AsrModelVersion::tdtCtc110m},
        {"parakeet-tdt-0.6b-v2", AsrModelVersion::v2},
        {"parakeet-tdt-0.6b-v3", AsrModelVersion::v3},
        {"parakeet-redux", AsrModelVersion::redux},
        {"parakeet-ultra", AsrModelVersion::ultra},
        {"davede-2", AsrModelVersion::davede2},
        {"parakeet-ja", AsrModelVersion::tdtJa},
    }};
    try {
        std::string lowered = at.string();
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A path that matches no pattern is checked as v3.
        AsrModelVersion version = AsrModelVersion::v3;
        for (const auto& [pattern, candidate] : patterns) {
            // The whole path is searched, not only its last component:
            // "/data/parakeet-ultra/parakeet-redux" is taken for redux, because that pattern comes
            // before the one for ultra. The lower-casing above lets "Parakeet-Ultra" match as
            // well.
            if (lowered.find(pattern) != std::string::npos) {
                version = candidate;
                break;
            }
        }
        return modelsExist(at, version, ParakeetEncoderPrecision::int8);
    } catch (...) {
        return false;
    }
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) noexcept {
    try {
        // Only the default cache folder is examined; a set stored elsewhere is not covered by this
        // answer.
        const auto base = defaultCacheDirectory(version);
        if (!modelsExist(base, version, encoderPrecision)) {
            logger().info("Model validation failed: model files not found");
            return false;
        }
        coreml::MLModelConfiguration configuration;
        // Using the CPU alone makes this a test of the files, not of whether the GPU or the Neural
        // Engine accepts them.
        configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
        const auto names = getModelFileNames(version, encoderPrecision);
        // The labels serve the log message; the second element of each pair is the file to open.
        // An optional CTC head is not among the checks.
        std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", std::string(preprocessorFile)}};
        if (!version.hasFusedEncoder()) checks.emplace_back("Encoder", names.encoder);
        checks.emplace_back("Decoder", names.decoder);
        checks.emplace_back("Joint", names.joint);

        const auto folder = repoPath(base, version);
        for (const auto& [label, file] : checks) {
            try {
                // The returned model is discarded at once, since only the success of opening it
                // counts.
                coreml::MLModel::load(folder / file, configuration);
            } catch (...) {
                // Caught inside the loop so the message can name the model that failed. The first
                // failure ends the check, and later models are not tried.
                logger().error("Model validation failed: " + label + " - " +
                               platform::describeError(std::current_exception()));
                return false;
            }
        }
        return true;
    } catch (...) {
        // Composing or writing the message can throw too. The inner try keeps that from leaving a
        // noexcept function, which would call std::terminate.
        try {
            logger().error("Model validation failed: " + platform::describeError(std::current_exception()));
        } catch (...) {
        }
        return false;
    }
}

}  // namespace velora
