// Live transcription of several audio sources (microphone and system sound)
// over one loaded Parakeet model set: a sliding-window recogniser per source
// shares the set, and a second registry keeps a streaming engine per source
// (made from a StreamingModelVariant; engines load their own models).
//
//   velora::SlidingWindowAsrSession session;
//   auto mic = session.createStream(velora::AudioSource::microphone);      // loads the set once
//   auto sys = session.createStream(velora::AudioSource::system);          // shares it
//   auto eou = session.createEngine(velora::StreamingModelVariant::parakeetEou160ms,
//                                   velora::AudioSource::microphone);
//   ...
//   session.cleanup();   // cancels the streams, resets the engines, forgets everything
//
// Every operation may be called from any thread. The session's lock is never
// held while it downloads, loads, starts, cancels or resets, so a slow call
// for one source does not block the others. Creation is serialised per
// source: a second createStream (or createEngine) for a source that is being
// made waits and returns the first call's result.
#pragma once

#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "velora/asr/parakeet/Streaming/ParakeetModelVariant.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioSampleSource.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace velora {

class SlidingWindowAsrSession {
public:
    // Fetches and loads the shared model set (default: v3, int8 encoder,
    // default model cache, no progress reporting).
    using ModelSetLoader = std::function<AsrModels()>;
    // Builds the engine of a variant (default: the variant's createManager).
    using EngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(StreamingModelVariant)>;

    SlidingWindowAsrSession();
    // `makeRecognizer` builds each stream's batch recogniser (default: an AsrManager).
    SlidingWindowAsrSession(ModelSetLoader loadModelSet, EngineFactory makeEngine,
                            SlidingWindowRecognizerFactory makeRecognizer = nullptr);
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Loads the shared model set unless it is loaded. Download and load
    // errors pass through unchanged and store nothing.
    void loadModels();

    // The source's recogniser; a new one (the models loaded first when
    // absent) given the shared set and started when there is none. An
    // existing stream is returned as it is and `config` is ignored.
    std::shared_ptr<SlidingWindowAsrManager> createStream(
        AudioSource source, const SlidingWindowAsrConfig& config = SlidingWindowAsrConfig::defaultConfig());
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the source's stream; the recogniser itself keeps running for
    // whoever holds it.
    void removeStream(AudioSource source);
    // A copy of the stream registry.
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine; a new one of the variant, its models loaded, when
    // there is none. An existing engine is returned and `variant` is ignored.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (ignoring their errors) and
    // forgets them and the model set. Never fails.
    void cleanup() noexcept;

    // Whether the shared model set is loaded.
    bool modelsLoaded() const;

private:
    using Lock = std::unique_lock<std::mutex>;

    std::shared_ptr<SlidingWindowAsrManager> makeStartedStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<StreamingAsrManager> makeLoadedEngine(StreamingModelVariant variant, AudioSource source);

    const AppLogger logger_{"SlidingWindowSession"};
    const ModelSetLoader loadModelSet_;
    const EngineFactory makeEngine_;
    const SlidingWindowRecognizerFactory makeRecognizer_;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    // Sources whose stream or engine is being made, and whether the set is loading.
    std::set<AudioSource> makingStreams_;
    std::set<AudioSource> makingEngines_;
    bool loadingModels_ = false;
};

}  // namespace velora
