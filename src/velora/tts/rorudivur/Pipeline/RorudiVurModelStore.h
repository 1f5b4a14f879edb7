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
#include "velora/tts/g2p/MultilingualG2PLanguage.h"
#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"
#include "velora/tts/rorudivur/G2P/French/FrenchG2P.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseG2P.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinCustomLexicon.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2P.h"
#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurComputeUnits.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"
#include "velora/tts/rorudivur/RorudiVurStage.h"
#include "velora/tts/rorudivur/RorudiVurSynthesisResult.h"
#include "velora/tts/rorudivur/RorudiVurVariant.h"
#include "velora/tts/rorudivur/V3/RorudiVurVersion.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <chrono>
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

    // The memory the chain's buffers are kept in between chunks and calls.
    const std::shared_ptr<TtsBufferPool>& bufferPool() const noexcept { return bufferPool_; }

    // Drops everything loaded (the kept buffer memory included) and cancels a
    // load in flight, which then commits nothing.
    void cleanup();

    // ---- Language front ends (RorudiVurModelStore+Frontends.cpp) ----
    // Each front end is built on first request and kept until cleanup().

    // The instant the Spanish lexicon's back-off is measured on; tests replace it.
    using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
    // The multilingual G2P model behind the French fallback: a word and a
    // language in, phoneme pieces or none out.
    using MultilingualPhonemizer =
        std::function<std::optional<std::vector<std::string>>(const std::string& word, MultilingualG2PLanguage)>;

    // A copy of the cached Mandarin front end. Only for a mandarin store,
    // after a completed load (modelNotLoaded before).
    MandarinG2P mandarinG2PPipeline();
    // Only for a japanese store; works before a load.
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
    // Only for a french store; works before a load.
    std::shared_ptr<FrenchG2P> frenchG2PPipeline();
    // The Spanish exception lexicon, or the empty one when it cannot be had
    // (then no new attempt for 300 s). Any variant. Never throws.
    std::shared_ptr<const RorudiVurLexicon> spanishLexicon() noexcept;
    // The user lexicon of the Mandarin front end, now (in the cached one;
    // copies handed out keep theirs) and for later builds, cleanup() included.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // An empty function restores the standard one (steady_clock::now).
    void setMonotonicClock(MonotonicClock clock);
    // For French front ends built afterwards; an empty function restores
    // the shared MultilingualG2PModel.
    void setMultilingualPhonemizer(MultilingualPhonemizer phonemizer);

    static constexpr std::chrono::seconds spanishLexiconRetryDelay{300};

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
    const std::shared_ptr<TtsBufferPool> bufferPool_ = std::make_shared<TtsBufferPool>();

    mutable std::mutex mutex_;
    std::shared_ptr<LoadInFlight> loading_;
    std::map<RorudiVurStage::Value, std::shared_ptr<coreml::MLModel>> models_;
    std::shared_ptr<const RorudiVurVocab> vocab_;
    std::unordered_map<std::string, std::shared_ptr<const RorudiVurVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;

    // ---- Language front ends (RorudiVurModelStore+Frontends.cpp); guarded by mutex_ ----
    void dropLanguageFrontendsLocked();
    MandarinG2P buildMandarinG2P(const std::filesystem::path& repo) const;
    std::shared_ptr<const MandarinJiebaHmm> loadJiebaHmmIfAvailable(const std::filesystem::path& repo) const;
    // Never throws: a failure is logged and the front end runs dict-only.
    std::shared_ptr<const MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repo) const;
    std::optional<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const RorudiVurLexicon> spanishLexiconCache_;
    std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    MonotonicClock clock_;
    MultilingualPhonemizer multilingualPhonemizer_;
    // Version 3: the loaded pipeline.
    std::shared_ptr<RorudiVurV3Pipeline> v3Pipeline_;
};

}  // namespace velora
