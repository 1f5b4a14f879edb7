/*
 * Keeps one sliding-window stream and one streaming engine per audio source, along with a single
 * model set that the streams share. Creating either follows the same path: look in the registry
 * under the lock, mark the source as being made, do the slow work unlocked, then store the result
 * and clear the mark. Callers that find a mark sleep on changed_ and look again once it clears, so
 * after a failed creation one of them takes over the work. Cleanup empties the registries under
 * the lock and stops what it took out afterwards.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrSession.h"

#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrError.h"

#include <string>
#include <utility>

namespace velora {

namespace {

AsrModels downloadAndLoadSharedSet() {
    return AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
}

std::shared_ptr<StreamingAsrManager> makeVariantEngine(StreamingModelVariant variant) {
    return variant.createManager(std::nullopt);
}

std::string sourceName(AudioSource source) { return std::string(audioSourceName(source)); }

// Clears a busy mark (a source being made, or the set loading) when the work
// ends, however it ends, and wakes the callers waiting for it.
template <typename Clear>
class BusyMark {
public:
    // Sets nothing itself: the caller must have set the mark under the mutex before making this
    // object.
    BusyMark(std::mutex& mutex, std::condition_variable& changed, Clear clear)
        : mutex_(mutex), changed_(changed), clear_(std::move(clear)) {}
    // Takes the mutex itself, so the thread must not hold it when the object dies. The users below
    // declare their final lock_guard after the BusyMark; it is destroyed first and the mutex is
    // free again here.
    ~BusyMark() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            clear_();
        }
        // Wakes everyone because stream, engine and model waiters share one condition variable;
        // waking a single thread could pick one that waits for something else.
        changed_.notify_all();
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    std::mutex& mutex_;
    std::condition_variable& changed_;
    Clear clear_;
};

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() : SlidingWindowAsrSession(nullptr, nullptr, nullptr) {}

// An empty loader or engine factory is replaced by the built-in one, so both can be called
// unchecked later. An empty makeRecognizer is kept as it is and handed on to
// SlidingWindowAsrManager::create.
SlidingWindowAsrSession::SlidingWindowAsrSession(ModelSetLoader loadModelSet, EngineFactory makeEngine,
                                                 SlidingWindowRecognizerFactory makeRecognizer)
    : loadModelSet_(loadModelSet ? std::move(loadModelSet) : ModelSetLoader(downloadAndLoadSharedSet)),
      makeEngine_(makeEngine ? std::move(makeEngine) : EngineFactory(makeVariantEngine)),
      makeRecognizer_(std::move(makeRecognizer)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels() {
    Lock lock(mutex_);
    // One load at a time: a caller arriving meanwhile takes its result.
    changed_.wait(lock, [&] { return !loadingModels_; });
    // Tested only after the wait: a caller that waited for a successful load returns here, while
    // one that waited for a failed load finds nothing stored and loads the set itself.
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    logger_.info("Loading ASR models for session...");
    // Set before the unlock, so no second caller can get past the wait above while this one loads.
    loadingModels_ = true;
    lock.unlock();
    BusyMark done(mutex_, changed_, [this] { loadingModels_ = false; });
    AsrModels models = loadModelSet_();
    // Declared after the BusyMark, so the set is stored and the mutex released before
    // loadingModels_ turns false and the waiters wake.
    std::lock_guard<std::mutex> stored(mutex_);
    loadedModels_ = std::move(models);
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    {
        Lock lock(mutex_);
        // Each wake-up starts the checks again, since changed_ also signals other sources and
        // model loads. If the first maker failed, the source is neither registered nor marked, and
        // this caller leaves the loop to make the stream itself.
        for (;;) {
            if (auto found = streams_.find(source); found != streams_.end()) {
                logger_.warning("Stream already exists for source: " + sourceName(source) +
                                ". Returning existing stream.");
                return found->second;
            }
            if (!makingStreams_.contains(source)) break;
            changed_.wait(lock);
        }
        // Inserted in the same locked section as the checks, so two callers cannot both become the
        // maker for one source.
        makingStreams_.insert(source);
    }
    BusyMark done(mutex_, changed_, [this, source] { makingStreams_.erase(source); });
    auto stream = makeStartedStream(source, config);
    std::lock_guard<std::mutex> lock(mutex_);
    // Registered before the mark is cleared, so a woken waiter finds the stream. When
    // makeStartedStream throws, this line is not reached and only the mark goes away.
    streams_[source] = stream;
    return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::makeStartedStream(
    AudioSource source, const SlidingWindowAsrConfig& config) {
    // Two sources may both see no models here; loadModels then lets one load and the other wait
    // for the result.
    if (!modelsLoaded()) loadModels();
    std::optional<AsrModels> models;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied out under the lock because cleanup may drop the set between the load and this
        // point; that case ends in the modelsNotLoaded error below.
        models = loadedModels_;
    }
    if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + sourceName(source));
    auto stream = SlidingWindowAsrManager::create(config, makeRecognizer_);
    stream->loadModels(*models);
    stream->startStreaming(source);
    return stream;
}

// Gives null while the stream is still being made, since it is registered only once started.
std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + sourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
}

// Works like createStream but with its own registry and mark set, so a stream and an engine for
// the same source can be made at the same time.
std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    {
        Lock lock(mutex_);
        for (;;) {
            if (auto found = engines_.find(source); found != engines_.end()) {
                logger_.warning("Engine already exists for source: " + sourceName(source) +
                                ". Returning existing engine.");
                return found->second;
            }
            if (!makingEngines_.contains(source)) break;
            changed_.wait(lock);
        }
        makingEngines_.insert(source);
    }
    BusyMark done(mutex_, changed_, [this, source] { makingEngines_.erase(source); });
    auto engine = makeLoadedEngine(variant, source);
    std::lock_guard<std::mutex> lock(mutex_);
    engines_[source] = engine;
    return engine;
}

// Does not use the session's model set. The engine is registered by createEngine only after this
// returns, so a failed load leaves no half-ready engine behind.
std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::makeLoadedEngine(StreamingModelVariant variant,
                                                                               AudioSource source) {
    logger_.info("Creating " + std::string(variant.displayName()) + " engine for source: " + sourceName(source));
    auto engine = makeEngine_(variant);
    engine->loadModels();
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + sourceName(source));
}

void SlidingWindowAsrSession::cleanup() noexcept {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    // Taken out first, so a stream or engine registered while this one waits
    // is not forgotten without being stopped.
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streams.swap(streams_);
        engines.swap(engines_);
        // Drops the session's own hold on the set; a later createStream loads it again.
        loadedModels_.reset();
    }
    // Runs unlocked on the local map, so other callers can use the session while streams are being
    // cancelled.
    for (const auto& [source, stream] : streams) {
        try {
            stream->cancel();
        } catch (...) {
            // Cancelling only closes and signals; nothing to recover here.
        }
        logger_.info("Cancelled stream for source: " + sourceName(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset must not stop the cleanup of the others.
        }
        logger_.info("Reset engine for source: " + sourceName(source));
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

bool SlidingWindowAsrSession::modelsLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadedModels_.has_value();
}

}  // namespace velora
