// Everything one PocketTTS language pack needs at run time: the Core ML
// models of the chosen placement, the output names found on them, the
// constants, the voices loaded so far, and the voice-cloning encoder with its
// speaker projection. Files come from PocketTtsResourceDownloader. Models,
// keys and constants are taken together once a load has fully worked, so a
// failed load leaves the store unloaded and the next loadIfNeeded retries.
// One mutex guards the state; models run outside it.
//
//   auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt,
//                                                      PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
//   store->loadIfNeeded();
//   auto voice = store->voiceData("alba");
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/models/PocketTtsPrecision.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsBundle.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/Cloning/PocketTtsVoiceCloner.h"
#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"
#include "velora/tts/pockettts/Models/PocketTtsMimiKeys.h"
#include "velora/tts/pockettts/PocketTtsComputeUnits.h"
#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/PocketTtsPlacement.h"
#include "velora/tts/pockettts/State/PocketTtsStateModels.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace velora {

class PocketTtsModelStore {
public:
    // Opens one compiled bundle, optionally one function of it.
    using ModelOpener = std::function<std::shared_ptr<coreml::MLModel>(
        const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration,
        const std::optional<std::string>& functionName)>;

    // MLModel::load.
    static ModelOpener defaultModelOpener();
    // Subsystem "com.velora.tts", category "PocketTtsModelStore".
    static const AppLogger& logger();

    // Loads nothing. `directory` is the downloader's base folder (else the synthesis cache root).
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits = {}, ModelOpener opener = defaultModelOpener());
    PocketTtsModelStore(const PocketTtsModelStore&) = delete;
    PocketTtsModelStore& operator=(const PocketTtsModelStore&) = delete;

    // Downloads what is missing and loads the placement's models, keys and
    // constants; returns at once when loaded. Throws the downloader's, the
    // model loader's, key discovery's or the constants loader's error, or
    // PocketTTSError for the ane-state placement below platform version 15.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = nullptr);
    bool isLoaded() const;

    // The models; PocketTTSError::modelNotFound ("PocketTTS <name> model not loaded") before loading.
    std::shared_ptr<coreml::MLModel> condStep() const;
    std::shared_ptr<coreml::MLModel> condPrefill() const;
    std::shared_ptr<coreml::MLModel> flowlmStep() const;
    std::shared_ptr<coreml::MLModel> flowDecoder() const;
    std::shared_ptr<coreml::MLModel> mimiDecoder() const;
    bool hasCondPrefill() const;
    // Absent before loading, and on the paths that have none.
    std::optional<PocketTtsLayerKeys> condLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys() const;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys() const;
    std::optional<PocketTtsStateModels> stateModels() const;

    // PocketTTSError::modelNotFound "PocketTTS constants not loaded" before loading.
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    // The language pack folder; modelNotFound "PocketTTS repository not loaded" before a load began.
    std::filesystem::path repoDir() const;

    // A voice by name, fetched and loaded on first use and kept under the
    // name exactly as given. Throws modelNotFound before loading, or the
    // downloader's error.
    PocketTtsVoiceData voiceData(const std::string& name);

    // The pack's own encoder for languages other than English when it can be
    // had, else the shared one. Throws the downloader's or the loader's error.
    void loadMimiEncoderIfNeeded();
    // modelNotFound "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first." before.
    std::shared_ptr<coreml::MLModel> mimiEncoder() const;
    // From the file system only: false before the pack folder is known.
    bool isMimiEncoderAvailable() const;
    // A cloned voice (not kept in the voice cache), re-projected into the
    // speaker space unless the encoder is the pack's own.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& file);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }

private:
    struct Loaded;

    std::shared_ptr<coreml::MLModel> open(const std::filesystem::path& bundle, coreml::MLComputeUnits units,
                                          const std::optional<std::string>& functionName = std::nullopt) const;
    std::shared_ptr<const Loaded> loaded() const;
    Loaded loadSeparateModels(const std::filesystem::path& languageRoot) const;
    Loaded loadStatePipeline(const std::filesystem::path& languageRoot) const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();

    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const ModelOpener opener_;

    mutable std::mutex mutex_;
    std::shared_ptr<const Loaded> loaded_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::shared_ptr<coreml::MLModel> mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
};

}  // namespace velora
