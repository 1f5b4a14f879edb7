// Everything the Kokoro engine loads from disk for one variant and one model
// generation: the seven stage models, the vocabulary and the voice packs,
// fetched on first use and kept until cleanup(). One mutex guards the state
// and is never held across a download or a model load; concurrent first
// callers of loadIfNeeded() share one load.
//
//   RorudiVurModelStore store(std::nullopt, RorudiVurComputeUnits::defaultUnits(),
//                             RorudiVurVariant::english, RorudiVurVersion::legacy);
//   store.loadIfNeeded();
//   auto albert = store.model(RorudiVurStage::albert);
//   auto voice = store.voicePack("af_heart");
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurComputeUnits.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"
#include "velora/tts/rorudivur/RorudiVurStage.h"
#include "velora/tts/rorudivur/RorudiVurSynthesisResult.h"
#include "velora/tts/rorudivur/RorudiVurVariant.h"
#include "velora/tts/rorudivur/V3/RorudiVurVersion.h"

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {

class RorudiVurV3Pipeline;

class RorudiVurModelStore {
public:
    // Opens one compiled stage bundle; tests put scripted models behind it.
    // A null answer leaves that stage unloaded (and the store not loaded).
    using ModelLoader = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    // Loads nothing. No `directory`: the downloader's default models folder.
    // No loader: MLModel::load.
    RorudiVurModelStore(std::optional<std::filesystem::path> directory, RorudiVurComputeUnits computeUnits,
                        RorudiVurVariant variant, RorudiVurVersion version, ModelLoader loader = nullptr);
    ~RorudiVurModelStore();
    RorudiVurModelStore(const RorudiVurModelStore&) = delete;
    RorudiVurModelStore& operator=(const RorudiVurModelStore&) = delete;

    RorudiVurVersion version() const noexcept { return version_; }
    RorudiVurVariant variant() const noexcept { return variant_; }
    const RorudiVurComputeUnits& computeUnits() const noexcept { return computeUnits_; }

    // Makes the store loaded. A caller arriving during a load waits for that
    // load and shares its outcome; a failed load is tried again by the next
    // call. The load runs under the store's own cancellation token: cancelling
    // a caller does not stop it, only cleanup() does.
    void loadIfNeeded();
    // Seven stage models (v3: the pipeline) and the vocabulary held.
    bool isLoaded() const;

    // The loaded model, or RorudiVurError::modelNotLoaded with the stage's bundle name.
    std::shared_ptr<coreml::MLModel> model(RorudiVurStage stage) const;
    // The loaded vocabulary, or RorudiVurError::modelNotLoaded("vocab.json").
    std::shared_ptr<const RorudiVurVocab> vocabulary() const;
    // The voice's pack, fetched and read on first request and kept. Throws
    // modelNotLoaded("voice pack (repo not initialized)") before a load.
    std::shared_ptr<const RorudiVurVoicePack> voicePack(const std::string& voice);
    // The folder of the loaded model set; none before a load.
    std::optional<std::filesystem::path> repoDirectory() const;

    // ---- Version 3 (RorudiVurModelStore+V3.cpp) ----
    // A v3 store loads the pinned version 3 package instead of the seven
    // stages: platform 15 or newer, a variant with a v3 package and the
    // default (or aneTailGpu) compute units, since the pipeline places its
    // models itself. Its voice packs come from that package too. The loader
    // opens the pipeline's compiled models; a null answer is a missing model.

    // The ids (framed by 0) spoken through the loaded pipeline with a voice
    // row's two halves: timbre first, then s, as the row stores them. Throws
    // RorudiVurError::modelNotLoaded("ANE-v3") without a pipeline; the
    // pipeline's errors pass on. The text fields are left to the caller.
    RorudiVurSynthesisResult synthesizeV3(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed);
    // The pipeline's milliseconds per model key as the engine's stage timings:
    // "Albert" and every "Albert_<n>" make albert, every "Decoder_<n>" makes
    // decoder, "SourceGenerator" generator, the others their own field.
    static RorudiVurStageTimings v3StageTimings(const std::map<std::string, double>& timings);

    // Drops everything loaded and cancels a load in flight, which then
    // commits nothing.
    void cleanup();

private:
    struct Loaded {
        std::map<RorudiVurStage::Value, std::shared_ptr<coreml::MLModel>> models;
        std::shared_ptr<const RorudiVurVocab> vocab;
        std::filesystem::path root;
    };
    struct LoadInFlight {
        std::shared_future<void> done;
        platform::dispatch::CancellationToken token;
    };

    bool isLoadedLocked() const;
    void runLoad(const std::shared_ptr<LoadInFlight>& load, std::promise<void>& promise);
    void loadModels(const platform::dispatch::CancellationToken& token);
    Loaded loadLegacyModels() const;
    // Version 3 (RorudiVurModelStore+V3.cpp).
    void loadV3Models(const platform::dispatch::CancellationToken& token);

    AppLogger logger_{"RorudiVurModelStore"};
    RorudiVurVersion version_;
    std::optional<std::filesystem::path> directory_;
    RorudiVurComputeUnits computeUnits_;
    RorudiVurVariant variant_;
    ModelLoader loader_;

    mutable std::mutex mutex_;
    std::shared_ptr<LoadInFlight> loading_;
    std::map<RorudiVurStage::Value, std::shared_ptr<coreml::MLModel>> models_;
    std::shared_ptr<const RorudiVurVocab> vocab_;
    std::unordered_map<std::string, std::shared_ptr<const RorudiVurVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    // Version 3: the loaded pipeline.
    std::shared_ptr<RorudiVurV3Pipeline> v3Pipeline_;
};

}  // namespace velora
