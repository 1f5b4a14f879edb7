/*
 * Brings one set of models into memory and hands out shared pointers to it. In loadIfNeeded() the
 * first caller runs the load on its own thread while later callers wait on a shared future; the
 * load gathers its results outside mutex_ and commits them under it, after checking its
 * cancellation token. cleanup() empties the same state and cancels a running load, and pointers
 * already handed out stay valid.
 */
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"

#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pipeline.h"

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace velora {

namespace {

using RorudiVurStoreClock = std::chrono::steady_clock;

// Fixed-point text without the process locale's decimal separator.
std::string rorudiVurStoreFixed(double value, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // to_chars writes no terminator, so the text ends at result.ptr: 1234.567 with precision 2
    // gives "1234.57".
    return std::string(buffer, result.ptr);
}

double rorudiVurStoreMillisecondsSince(RorudiVurStoreClock::time_point start) {
    return std::chrono::duration<double, std::milli>(RorudiVurStoreClock::now() - start).count();
}

}  // namespace

// A null loader is replaced here, so loader_ can be called without a check.
RorudiVurModelStore::RorudiVurModelStore(std::optional<std::filesystem::path> directory,
                                         RorudiVurComputeUnits computeUnits, RorudiVurVariant variant,
                                         RorudiVurVersion version, ModelLoader loader)
    : version_(version),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      loader_(loader ? std::move(loader) : ModelLoader([](const std::filesystem::path& bundle,
                                                          const coreml::MLModelConfiguration& configuration) {
          return coreml::MLModel::load(bundle, configuration);
      })) {}

RorudiVurModelStore::~RorudiVurModelStore() = default;

// The caller holds mutex_. Counting is enough because loadLegacyModels() stores no null model;
// voice packs play no part.
bool RorudiVurModelStore::isLoadedLocked() const {
    if (version_ == RorudiVurVersion::v3) return v3Pipeline_ != nullptr && vocab_ != nullptr;
    return models_.size() == RorudiVurStage::allCases().size() && vocab_ != nullptr;
}

bool RorudiVurModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

void RorudiVurModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (isLoadedLocked()) return;
    if (loading_) {
        // Copied under the lock, because the loading thread resets loading_ when it finishes.
        const auto done = loading_->done;
        lock.unlock();
        done.get();
        return;
    }
    std::promise<void> promise;
    auto load = std::make_shared<LoadInFlight>(LoadInFlight{promise.get_future().share(), {}});
    // Published before unlocking, so a second caller cannot slip in and start its own load.
    loading_ = load;
    lock.unlock();
    runLoad(load, promise);
    load->done.get();
}

// Holds on to a failure instead of letting it escape, so that waiters receive the real error
// through the promise rather than a broken promise.
void RorudiVurModelStore::runLoad(const std::shared_ptr<LoadInFlight>& load, std::promise<void>& promise) {
    std::exception_ptr failure;
    try {
        // The load answers to the store's token alone, not to the caller's.
        platform::dispatch::CancellationScope scope(load->token);
        loadModels(load->token);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared before the promise is settled: a waiter that wakes to a failure and calls
        // loadIfNeeded() again then starts a new load rather than joining the finished one.
        if (loading_ == load) loading_.reset();
    }
    if (failure) {
        promise.set_exception(failure);
    } else {
        promise.set_value();
    }
}

void RorudiVurModelStore::loadModels(const platform::dispatch::CancellationToken& token) {
    if (version_ == RorudiVurVersion::v3) return loadV3Models(token);
    Loaded loaded = loadLegacyModels();
    {
        std::lock_guard lock(mutex_);
        // cleanup() cancels and clears under this same mutex: if it came first, this throws and
        // nothing is stored; if it comes later, it clears what is stored here.
        token.throwIfCancelled();
        models_ = std::move(loaded.models);
        vocab_ = std::move(loaded.vocab);
        // Needed by the voicePack() call below, which throws for an uncached voice without a
        // repository folder.
        repoDirectory_ = loaded.root;
    }
    // A failing default voice leaves the models loaded; the voice is fetched
    // again on its first use.
    voicePack(std::string(variant_.defaultVoice()));
}

// Gathers the set in a local struct, so a throw halfway leaves the store unchanged. It reads only
// members set in the constructor, hence no lock.
RorudiVurModelStore::Loaded RorudiVurModelStore::loadLegacyModels() const {
    Loaded loaded;
    loaded.root = RorudiVurResourceDownloader::ensureModels(variant_, directory_);
    logger_.info("Loading 7 RorudiVur CoreML models from " + loaded.root.string() + "...");
    const auto start = RorudiVurStoreClock::now();
    for (RorudiVurStage stage : RorudiVurStage::allCases()) {
        const auto bundle = loaded.root / std::string(stage.bundleName());
        if (!std::filesystem::exists(bundle)) throw RorudiVurError::modelNotLoaded(std::string(stage.bundleName()));
        coreml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.forStage(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = RorudiVurStoreClock::now();
        auto model = loader_(bundle, configuration);
        // A null model leaves a gap in the map; the load goes on, but isLoadedLocked() then counts
        // fewer stages than it needs.
        if (model) loaded.models[stage] = std::move(model);
        logger_.info("  loaded " + std::string(stage.bundleName()) + " in " +
                     rorudiVurStoreFixed(rorudiVurStoreMillisecondsSince(stageStart), 0) + " ms");
    }
    logger_.info("All 7 RorudiVur models loaded in " +
                 rorudiVurStoreFixed(rorudiVurStoreMillisecondsSince(start) / 1000.0, 2) + "s");
    loaded.vocab = std::make_shared<const RorudiVurVocab>(RorudiVurVocab::load(loaded.root / "vocab.json"));
    logger_.info("Loaded vocab (" + std::to_string(loaded.vocab->map().size()) + " entries)");
    // An early way out after a cleanup(); the check that decides is the one under the lock in
    // loadModels().
    platform::dispatch::CancellationToken::current().throwIfCancelled();
    return loaded;
}

// A v3 store leaves models_ empty, so this throws there even when loaded.
std::shared_ptr<coreml::MLModel> RorudiVurModelStore::model(RorudiVurStage stage) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw RorudiVurError::modelNotLoaded(std::string(stage.bundleName()));
    return found->second;
}

std::shared_ptr<const RorudiVurVocab> RorudiVurModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw RorudiVurError::modelNotLoaded("vocab.json");
    return vocab_;
}

std::optional<std::filesystem::path> RorudiVurModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

std::shared_ptr<const RorudiVurVoicePack> RorudiVurModelStore::voicePack(const std::string& voice) {
    std::filesystem::path root;
    {
        std::lock_guard lock(mutex_);
        const auto found = voicePacks_.find(voice);
        if (found != voicePacks_.end()) return found->second;
        if (!repoDirectory_) throw RorudiVurError::modelNotLoaded("voice pack (repo not initialized)");
        root = *repoDirectory_;
    }
    // Fetched without the lock, so two first requests for a voice may both read it; the later one
    // takes the cache entry and both packs remain usable.
    const auto file = version_ == RorudiVurVersion::v3 ? RorudiVurV3Assets::ensureVoice(voice, variant_, root)
                                                       : RorudiVurResourceDownloader::ensureVoicePack(voice, root, variant_);
    auto pack = std::make_shared<const RorudiVurVoicePack>(RorudiVurVoicePack::load(file));
    {
        std::lock_guard lock(mutex_);
        voicePacks_[voice] = pack;
    }
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

void RorudiVurModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    if (loading_) loading_->token.cancel();
    models_.clear();
    v3Pipeline_.reset();
    vocab_.reset();
    voicePacks_.clear();
    repoDirectory_.reset();
    dropLanguageFrontendsLocked();
    // Frees only blocks lying in the pool; one still in use can be given back and kept afterwards.
    bufferPool_->clear();
}

}  // namespace velora
