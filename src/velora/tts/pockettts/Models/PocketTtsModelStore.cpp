/*
 * Opens the models of one language pack and hands them out as shared pointers. loadIfNeeded
 * downloads the pack, opens either the separate models or the state pipeline, and publishes the
 * outcome as one immutable Loaded snapshot; until then the model accessors throw and the key
 * accessors return none. Voices, the Mimi encoder and the speaker projection are loaded apart from
 * it, on demand, and cached. One mutex guards these shared fields and is released during downloads
 * and model loading. Cloning needs loadMimiEncoderIfNeeded first, and finds a projection only once
 * loadIfNeeded has set the language folder.
 */
#include "velora/tts/pockettts/Models/PocketTtsModelStore.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsLoader.h"
#include "velora/tts/pockettts/Assets/PocketTtsResourceDownloader.h"
#include "velora/tts/pockettts/PocketTTSError.h"

#include <chrono>
#include <cstring>
#include <fstream>

namespace velora {

namespace fs = std::filesystem;
namespace names = ModelNames::PocketTTS;
using coreml::MLComputeUnits;

namespace {

// 1024 × 32 floats, the size that reproject demands of both matrices.
constexpr std::int64_t storeProjectionValues = 32768;

// The steady clock keeps the measured time right when the system clock is adjusted during a load.
std::string storeSeconds(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return platform::text::formatFixed(elapsed.count(), 2);
}

std::string storeText(std::string_view text) { return std::string(text); }

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool storeExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The little-endian floats of a file of exactly `expectedCount` values; none
// (with a warning for a wrong size) otherwise.
std::optional<std::vector<float>> storeLoadFloatBin(const fs::path& file, std::int64_t expectedCount) {
    // Opened at the end so that tellg gives the file size; the read below has to seek back to the
    // start.
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    if (!stream) return std::nullopt;
    const std::streamoff size = stream.tellg();
    if (size < 0) return std::nullopt;
    // Four bytes per float: 32768 values need 131072 bytes. A file of any other size is refused
    // whole, never cut or padded.
    const auto expectedBytes = static_cast<std::streamoff>(expectedCount * 4);
    if (size != expectedBytes) {
        PocketTtsModelStore::logger().warning("PocketTTS projection file " + file.filename().string() + " has " +
                                              std::to_string(size) + " bytes, expected " +
                                              std::to_string(expectedBytes) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(static_cast<std::size_t>(expectedCount));
    stream.seekg(0);
    // The bytes go straight into the floats without swapping, which relies on a little-endian
    // host. A short read gives none, so a partly filled vector is not returned.
    if (!stream.read(reinterpret_cast<char*>(values.data()), expectedBytes)) return std::nullopt;
    return values;
}

PocketTTSError storeNotLoaded(const std::string& what) { return PocketTTSError::modelNotFound(what); }

}  // namespace

// What one load produced. It is filled privately and then shared as const, so readers holding a
// snapshot need no lock. The separate models fill the four model pointers and the layer keys; the
// state pipeline fills stateModels and mimiDecoder instead and leaves the rest of those empty.
// mimiKeys and constants are set in both cases.
struct PocketTtsModelStore::Loaded {
    std::shared_ptr<coreml::MLModel> conditioner;
    std::shared_ptr<coreml::MLModel> flowlmStep;
    std::shared_ptr<coreml::MLModel> flowDecoder;
    std::shared_ptr<coreml::MLModel> mimiDecoder;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsLayerKeys> condKeys;
    std::optional<PocketTtsLayerKeys> flowlmKeys;
    std::optional<PocketTtsMimiKeys> mimiKeys;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
};

// Used when the constructor gets no opener. Passing another one replaces how models are opened
// without touching the loading steps.
PocketTtsModelStore::ModelOpener PocketTtsModelStore::defaultModelOpener() {
    return [](const fs::path& bundle, const coreml::MLModelConfiguration& configuration,
              const std::optional<std::string>& functionName) {
        return coreml::MLModel::load(bundle, configuration, functionName);
    };
}

const AppLogger& PocketTtsModelStore::logger() {
    static const AppLogger instance("com.velora.tts", "PocketTtsModelStore");
    return instance;
}

// Only stores the settings; nothing is downloaded or opened before loadIfNeeded. An empty opener
// is replaced here, so open can call opener_ unchecked.
PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, ModelOpener opener)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      opener_(opener ? std::move(opener) : defaultModelOpener()) {}

// The way to opener_ for every model of the store, the encoder included. A function name picks one
// function of a multifunction bundle; the separate models pass none.
std::shared_ptr<coreml::MLModel> PocketTtsModelStore::open(const fs::path& bundle, MLComputeUnits units,
                                                           const std::optional<std::string>& functionName) const {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return opener_(bundle, configuration, functionName);
}

// Copies the pointer under the lock. The caller's copy keeps the snapshot alive while it is read
// after the lock is gone.
std::shared_ptr<const PocketTtsModelStore::Loaded> PocketTtsModelStore::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

bool PocketTtsModelStore::isLoaded() const { return loaded() != nullptr; }

// Returns at once when a snapshot exists. Any step may throw, and loaded_ is assigned only at the
// very end.
void PocketTtsModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler) {
    if (isLoaded()) return;
    const fs::path languageRoot =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, progressHandler);
    {
        // Published before the models are opened, so repoDir and voiceData already work while
        // loading goes on, and also after opening a model has failed.
        std::lock_guard lock(mutex_);
        languageRootDirectory_ = languageRoot;
    }
    logger().info("Loading PocketTTS CoreML models (language=" + storeText(language_.rawValue()) +
                  ", precision=" + storeText(precisionName(precision_)) + ")...");
    Loaded result;
    // The system version is tested before the bundle is opened, so an older system gets this
    // message instead of an error from the model loader.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0})) {
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML "
                "models).");
        }
        result = loadStatePipeline(languageRoot);
    } else {
        result = loadSeparateModels(languageRoot);
    }
    // Needed by both placements, hence loaded after the branch.
    result.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    logger().info("PocketTTS constants loaded");
    // Taken together: a store that failed half-way stays unloaded and tries again.
    std::lock_guard lock(mutex_);
    loaded_ = std::make_shared<const Loaded>(std::move(result));
}

// Opens four models and finds the names of their outputs. The Neural Engine files have fixed
// names, so their keys are generated; the others are discovered by shape, and a mismatch throws
// and stops the load.
PocketTtsModelStore::Loaded PocketTtsModelStore::loadSeparateModels(const fs::path& languageRoot) const {
    const auto units = computeUnits_.resolved(placement_);
    const auto start = std::chrono::steady_clock::now();
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    // The precision selects a file only for the flow LM, and only outside the Neural Engine
    // placement; the conditioner depends on the placement alone.
    const std::string_view conditionerFile = ane ? names::condPrefillAneFile : names::condPrefillFile;
    const std::string_view flowlmFile = ane ? names::flowlmStepAneFile : names::flowlmStepFileFor(precision_);
    // Logs after opening, so a model that fails to load leaves no "Loaded" line.
    const auto openLogged = [&](std::string_view file, MLComputeUnits unit) {
        auto model = open(languageRoot / file, unit);
        logger().info("Loaded " + storeText(file) + " (computeUnits=" + pocketTtsLabel(unit) + ")");
        return model;
    };
    Loaded result;
    result.conditioner = openLogged(conditionerFile, units.conditioner);
    result.flowlmStep = openLogged(flowlmFile, units.flowLM);
    result.flowDecoder = openLogged(names::flowDecoderFusedFile, units.flowDecoder);
    result.mimiDecoder = openLogged(names::mimiDecoderFile, units.mimiDecoder);

    // Both the generated and the discovered keys take their length from the language's layer
    // count, so it has to match the files of the pack.
    const auto layers = static_cast<std::int64_t>(language_.transformerLayers());
    if (ane) {
        result.condKeys = PocketTtsLayerKeys::aneKeys(layers, PocketTtsLayerKeys::ModelKind::cond);
        result.flowlmKeys = PocketTtsLayerKeys::aneKeys(layers, PocketTtsLayerKeys::ModelKind::flowlm);
    } else {
        result.condKeys =
            PocketTtsLayerKeys::discover(*result.conditioner, PocketTtsLayerKeys::ModelKind::cond, layers, "cond_prefill");
        result.flowlmKeys =
            PocketTtsLayerKeys::discover(*result.flowlmStep, PocketTtsLayerKeys::ModelKind::flowlm, layers, "flowlm_step");
    }
    // The Mimi decoder is the same file in every placement, so its keys are always discovered.
    result.mimiKeys = PocketTtsMimiKeys::discover(*result.mimiDecoder);
    logger().info("All PocketTTS models loaded in " + storeSeconds(start) + "s");
    return result;
}

// Opens one bundle twice, once per function, in place of the conditioner, flow LM and flow
// decoder. Their accessors therefore throw in this placement even when loading succeeded, and
// callers use stateModels instead.
PocketTtsModelStore::Loaded PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) const {
    const auto start = std::chrono::steady_clock::now();
    // The flow LM's setting governs both functions, with CPU and Neural Engine as the default; the
    // conditioner and flow decoder settings are not consulted here.
    const MLComputeUnits units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const fs::path stateBundle = languageRoot / names::pocketStateFile;
    Loaded result;
    result.stateModels = PocketTtsStateModels{open(stateBundle, units, storeText(names::StateFunction::prefill)),
                                              open(stateBundle, units, storeText(names::StateFunction::generate))};
    logger().info("Loaded " + storeText(names::pocketStateFile) + " (functions: prefill, generate; computeUnits=" +
                  pocketTtsLabel(units) + ")");
    // Runs on the CPU unless the caller chose other units.
    const MLComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    result.mimiDecoder = open(languageRoot / names::mimiDecoderFile, mimiUnits);
    result.mimiKeys = PocketTtsMimiKeys::discover(*result.mimiDecoder);
    logger().info("Loaded " + storeText(names::mimiDecoderFile) + " (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger().info("PocketTTS state-pipeline models loaded in " + storeSeconds(start) + "s");
    return result;
}

// Returns the same model as condPrefill; the two differ only in the error text.
std::shared_ptr<coreml::MLModel> PocketTtsModelStore::condStep() const {
    const auto state = loaded();
    if (!state || !state->conditioner) throw storeNotLoaded("PocketTTS cond_step model not loaded");
    return state->conditioner;
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::condPrefill() const {
    const auto state = loaded();
    if (!state || !state->conditioner) throw storeNotLoaded("PocketTTS cond_prefill model not loaded");
    return state->conditioner;
}

// The null check covers two cases: nothing loaded yet, and a state pipeline, which has no separate
// flow LM.
std::shared_ptr<coreml::MLModel> PocketTtsModelStore::flowlmStep() const {
    const auto state = loaded();
    if (!state || !state->flowlmStep) throw storeNotLoaded("PocketTTS flowlm_step model not loaded");
    return state->flowlmStep;
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::flowDecoder() const {
    const auto state = loaded();
    if (!state || !state->flowDecoder) throw storeNotLoaded("PocketTTS flow_decoder model not loaded");
    return state->flowDecoder;
}

// Available in both placements, unlike the three accessors above.
std::shared_ptr<coreml::MLModel> PocketTtsModelStore::mimiDecoder() const {
    const auto state = loaded();
    if (!state || !state->mimiDecoder) throw storeNotLoaded("PocketTTS mimi_decoder model not loaded");
    return state->mimiDecoder;
}

// Answers without throwing: true after the separate models were loaded, false before loading and
// for the state pipeline.
bool PocketTtsModelStore::hasCondPrefill() const {
    const auto state = loaded();
    return state && state->conditioner;
}

// None means either that nothing is loaded or that the state pipeline is in use, so it cannot
// serve as a test for being loaded.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condLayerKeys() const {
    const auto state = loaded();
    return state ? state->condKeys : std::nullopt;
}

// One conditioner stands behind both names, so the keys are the same too.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const { return condLayerKeys(); }

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::flowlmLayerKeys() const {
    const auto state = loaded();
    return state ? state->flowlmKeys : std::nullopt;
}

std::optional<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeys() const {
    const auto state = loaded();
    return state ? state->mimiKeys : std::nullopt;
}

// Holds a value only after a load with the aneState placement.
std::optional<PocketTtsStateModels> PocketTtsModelStore::stateModels() const {
    const auto state = loaded();
    return state ? state->stateModels : std::nullopt;
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    const auto state = loaded();
    if (!state || !state->constants) throw storeNotLoaded("PocketTTS constants not loaded");
    return state->constants;
}

// Returns the folder of the language, not the root of the repository, which loadSpeakerProjection
// finds two levels above it.
fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!languageRootDirectory_) throw storeNotLoaded("PocketTTS repository not loaded");
    return *languageRootDirectory_;
}

// Serves a cached voice or has the downloader provide it. The lock is dropped in between, so a
// slow download does not block the other accessors.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name) {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        // The cache is asked before the folder is checked, so only a voice not seen yet needs the
        // folder.
        if (const auto found = voiceCache_.find(name); found != voiceCache_.end()) return found->second;
        if (!languageRootDirectory_) throw storeNotLoaded("PocketTTS repository not loaded");
        root = *languageRootDirectory_;
    }
    auto voice = PocketTtsResourceDownloader::ensureVoice(name, language_, root);
    std::lock_guard lock(mutex_);
    // If two threads missed the same name, the later result replaces the earlier one. The returned
    // copy is made while the lock is still held.
    return voiceCache_.insert_or_assign(name, std::move(voice)).first->second;
}

// Does nothing once an encoder is held. Other languages than English try the encoder of their own
// pack first and fall back to the shared one when the downloader returns none; an exception from
// it is passed on without a fallback.
void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (mimiEncoderModel_) return;
    }
    // One setting for both encoders, with CPU and GPU as the default.
    const MLComputeUnits units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    if (language_ != PocketTtsLanguage::english) {
        if (const auto packEncoder = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_)) {
            logger().info("Loading pack-local Mimi encoder (" + storeText(language_.rawValue()) + ")...");
            const auto start = std::chrono::steady_clock::now();
            auto model = open(*packEncoder, units);
            // Model and flag change under one lock. The flag makes cloneVoice skip the speaker
            // projection for this encoder.
            std::lock_guard lock(mutex_);
            mimiEncoderModel_ = std::move(model);
            mimiEncoderIsPackLocal_ = true;
            logger().info("Mimi encoder loaded in " + storeSeconds(start) + "s");
            return;
        }
    }
    // Starts from directory_ and not from the language folder, so the encoder can be loaded before
    // loadIfNeeded has run.
    const fs::path shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    logger().info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    auto model = open(shared, units);
    std::lock_guard lock(mutex_);
    mimiEncoderModel_ = std::move(model);
    mimiEncoderIsPackLocal_ = false;
    logger().info("Mimi encoder loaded in " + storeSeconds(start) + "s");
}

// Independent of the Loaded snapshot: loading the main models does not provide an encoder.
std::shared_ptr<coreml::MLModel> PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    if (!mimiEncoderModel_) throw storeNotLoaded("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    return mimiEncoderModel_;
}

// Looks for files on disk only; it neither downloads nor tells whether an encoder is in memory.
// False until loadIfNeeded has set the language folder.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::optional<fs::path> root;
    {
        std::lock_guard lock(mutex_);
        root = languageRootDirectory_;
    }
    if (!root) return false;
    if (storeExists(*root / names::mimiEncoderV3File)) return true;
    // Two levels up from the language folder: "repo/a/b" leads to "repo". The folder must not end
    // in a separator, because parent_path would then strip only that.
    return storeExists(root->parent_path().parent_path() / names::mimiEncoderFile);
}

// Only success is cached, so a failed attempt reads the files again at the next call and picks
// them up once they exist.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    std::optional<fs::path> root;
    {
        std::lock_guard lock(mutex_);
        if (speakerProjectionCache_) return speakerProjectionCache_;
        root = languageRootDirectory_;
    }
    if (!root) return std::nullopt;
    const fs::path repository = root->parent_path().parent_path();
    // One matrix lies at the repository root and the other among the constants of the language, so
    // only the second differs between packs.
    auto pinv = storeLoadFloatBin(repository / names::encoderRecoverPinvFile, storeProjectionValues);
    auto target = storeLoadFloatBin(*root / names::constantsBinDir / names::speakerProjWeightFile, storeProjectionValues);
    // Both are needed, as a row goes into the latent space with one and back with the other. A
    // file of the wrong size was already turned into none and counts as missing.
    if (pinv && target) {
        std::lock_guard lock(mutex_);
        speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string raw = storeText(language_.rawValue());
    // Chooses the warning only; the result is none in every case. A 24-layer pack is told about
    // the missing matrices, another non-English pack about its missing encoder, and English
    // without 24 layers gets no warning.
    if (language_.transformerLayers() == 24) {
        logger().warning("PocketTTS speaker projection assets missing for " + raw +
                         " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                         "Live voice cloning will not place the voice correctly until they are available (#793).");
    } else if (language_ != PocketTtsLanguage::english) {
        logger().warning("PocketTTS live voice cloning for the " + raw +
                         " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                         "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
                         "encoder can be downloaded, or use the 24-layer variant (" +
                         raw + "_24l) (#793).");
    }
    return std::nullopt;
}

// Throws before the recording is touched when no encoder is loaded. The local pointer keeps the
// encoder alive for the whole call.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& file) {
    const auto encoder = mimiEncoder();
    bool packLocal = false;
    {
        std::lock_guard lock(mutex_);
        packLocal = mimiEncoderIsPackLocal_;
    }
    // The rows of a pack-local encoder are used as they are. With the shared encoder they are
    // projected if the matrices can be read, and otherwise the voice is made without projection.
    const auto projection = packLocal ? std::nullopt : loadSpeakerProjection();
    return PocketTtsVoiceCloner::cloneVoice(file, *encoder, projection);
}

// Makes the same choice of encoder and projection as the overload for files. The samples must
// already be 24 kHz mono, as nothing here converts them.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    const auto encoder = mimiEncoder();
    bool packLocal = false;
    {
        std::lock_guard lock(mutex_);
        packLocal = mimiEncoderIsPackLocal_;
    }
    const auto projection = packLocal ? std::nullopt : loadSpeakerProjection();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

}  // namespace velora
