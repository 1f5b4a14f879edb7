/*
 * Runs streaming recognition with end-of-utterance detection: it loads the models, buffers audio,
 * cuts it into overlapping chunks and hands out the results. Audio collects in audioBuffer_; the
 * chunk loop or finish() passes chunks to processChunkAndDecode, which updates the tokens, encoder
 * caches and counters. Callbacks are queued in pending_ meanwhile and called by deliver() with the
 * lock released. One mutex guards this state, so the public methods lock it while helpers such as
 * transcript(), loadFromFolder() and resetStream() expect it to be held. Models must be loaded
 * before a chunk can be decoded, and reset() starts a new stream with the same models.
 */
#include "velora/asr/parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "platform/fs/FileOperations.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr double eouSampleRate = 16000;

Repo repoFor(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        // Shares the final return, which also covers a value outside the listed ones.
        case StreamingChunkSize::ms1280: break;
    }
    return Repo::parakeetEou1280;
}

// Only the exact value 1 turns this on; an unset variable, an empty one or a word such as true
// leaves it off. It is read again at each load.
bool fusedRequested() {
    const char* value = std::getenv(std::string(StreamingEouAsrManager::fusedEnvironmentVariable).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

// An empty modelLoader is replaced by plain MLModel::load, so loadFromFolder can call it without a
// check.
StreamingEouAsrManager::StreamingEouAsrManager(coreml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               std::int64_t eouDebounceMs, bool debugFeatures, ModelLoader modelLoader)
    : modelLoader_(modelLoader ? std::move(modelLoader)
                               : ModelLoader([](const fs::path& bundle, const coreml::MLModelConfiguration& c) {
                                     return coreml::MLModel::load(bundle, c);
                                 })),
      melProcessor_(AudioMelSpectrogram::makeDefault(AudioMelSpectrogram::defaultPreemph)),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(chunkSize_.durationMs()) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

// Returns a copy made under the lock, so the caller can read it while further chunks are decoded.
// The two getters below do the same.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcript();
}

// Takes no lock because its callers already hold mutex_, which is not recursive. The text is
// decoded afresh from all accumulated tokens and is empty while no tokenizer is loaded.
std::string StreamingEouAsrManager::transcript() const {
    return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

void StreamingEouAsrManager::loadModels(const fs::path& from) {
    std::lock_guard lock(mutex_);
    loadFromFolder(from);
}

// Expects mutex_ to be held. Both loadModels overloads end up here, one with a given folder and
// the other with the downloaded one.
void StreamingEouAsrManager::loadFromFolder(const fs::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    streamingEncoder_ = modelLoader_(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
    decoder_ = modelLoader_(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
    joint_ = modelLoader_(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);

    // Stays null unless the fused model is both requested and present; the decoder then works with
    // the separate decoder and joint models.
    std::shared_ptr<coreml::MLModel> fused;
    if (fusedRequested()) {
        const fs::path fusedPath = folder / fusedModelFile;
        // With an error code, a failing lookup counts as a missing file and leads to the fallback
        // instead of an exception.
        std::error_code ignored;
        if (fs::exists(fusedPath, ignored)) {
            fused = modelLoader_(fusedPath, configuration_);
            logger_.info("VELORA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("VELORA_EOU_FUSED=1 set but " + std::string(fusedModelFile) + " not found in " +
                            folder.string() + "; using reference decoder+joint path");
        }
    }
    // Replaces any earlier decoder along with its state, and must follow the loading of the two
    // models it is given.
    rnntDecoder_.emplace(decoder_, joint_, std::move(fused));
    // Creates the encoder caches, without which processChunkAndDecode refuses to run.
    resetStates();
    // Audio appended before the load is dropped here and has to be supplied again.
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& to,
                                        const std::optional<coreml::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    // Held through the download and the load, so other locking calls on this manager wait until
    // both are done.
    std::lock_guard lock(mutex_);
    // Kept for later loads too: a following call without a configuration uses this one.
    if (configuration) configuration_ = *configuration;
    // The base repeats the repository's own "parakeet-eou-streaming" segment:
    // downloads and loads agree on that folder and existing caches live there.
    const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming");
    const Repo repo = repoFor(chunkSize_);
    const fs::path folder = base / repo.folderName();
    ModelHub::loadWithRecovery<bool>(repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                                     DownloadConfig::defaultConfig(), progressHandler, std::function<bool()>([&] {
                                         // Called directly rather than through loadModels(from),
                                         // which would try to lock the mutex already held here.
                                         loadFromFolder(folder);
                                         return true;
                                     }));
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

// Builds all the new arrays in locals before touching the members, so a failed allocation leaves
// the old set of caches complete.
void StreamingEouAsrManager::resetStates() {
    auto pre = EncoderCacheManager::createZeroArray({1, 128, chunkSize_.preCacheSize()},
                                                    coreml::MLMultiArrayDataType::float32);
    auto caches = EncoderCacheManager::createInitialCaches(
        {.channelShape = {17, 1, 70, 512}, .timeShape = {17, 1, 512, 8}, .lenShape = {1}});
    preCache_ = std::move(pre);
    cacheLastChannel_ = std::move(caches.channel);
    cacheLastTime_ = std::move(caches.time);
    cacheLastChannelLen_ = std::move(caches.len);
}

// Clears everything that belongs to one stream while models, callbacks and the debounce setting
// stay. Expects mutex_ to be held.
void StreamingEouAsrManager::resetStream() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    // Drops notifications not yet delivered, so text of the old stream cannot arrive after the
    // reset.
    pending_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    // Each reset on its own: a failing cache reset must not leave the
    // decoder's state of the old stream in place.
    try {
        resetStates();
    } catch (const std::exception& error) {
        // The old caches stay; the next chunk reports whatever is wrong.
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    try {
        if (rnntDecoder_) rnntDecoder_->resetState();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset the decoder state: ") + error.what());
    }
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetStream();
}

// Resets the stream before releasing the decoder it works on. Afterwards, decoding a chunk throws
// notInitialized until models are loaded again; the callbacks stay registered.
void StreamingEouAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    resetStream();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    preCache_.reset();
    cacheLastChannel_.reset();
    cacheLastTime_.reset();
    cacheLastChannelLen_.reset();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

// Only buffers the converted audio; decoding waits for process(), processBufferedAudio() or
// finish().
void StreamingEouAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingEouAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    std::unique_lock lock(mutex_);
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, audioBuffer_);
    runChunkLoop(lock);
    // The result is always empty: text arrives through the callbacks, getPartialTranscript() or
    // finish().
    return "";
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::unique_lock lock(mutex_);
    runChunkLoop(lock);
}

// Decodes while a full chunk is buffered, moving on by the shift each time so that neighbouring
// chunks overlap. With a chunk of 10 samples and a shift of 8, a buffer of 25 is decoded at 25 and
// at 17, and the remaining 9 wait for more audio.
void StreamingEouAsrManager::runChunkLoop(std::unique_lock<std::mutex>& lock) {
    const auto chunkSamples = static_cast<std::size_t>(chunkSize_.chunkSamples());
    const auto shiftSamples = static_cast<std::size_t>(chunkSize_.shiftSamples());
    // The buffer is read afresh each pass: callbacks run unlocked and may add audio.
    while (audioBuffer_.size() >= chunkSamples) {
        const std::vector<float> chunk(audioBuffer_.begin(), audioBuffer_.begin() + chunkSamples);
        processChunkAndDecode(chunk);
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + std::min(shiftSamples, audioBuffer_.size()));
        // Comes after the erase, so a callback that calls process() finds the buffer already
        // advanced and does not decode this chunk again.
        deliver(lock);
    }
}

// Expects the lock to be held and holds it again on normal return.
void StreamingEouAsrManager::deliver(std::unique_lock<std::mutex>& lock) {
    std::vector<Notification> notifications;
    // Taken out while still locked, so a callback that triggers another delivery cannot send the
    // same notifications twice.
    notifications.swap(pending_);
    if (notifications.empty()) return;
    lock.unlock();
    // Runs unlocked so that callbacks may call back into this manager without blocking on its
    // mutex. If one throws, the lock stays released and the remaining notifications are dropped.
    for (const auto& [callback, text] : notifications) callback(text);
    lock.lock();
}

// Decodes what is left in the buffer and returns the whole transcript, clearing the tokens and
// time stamps behind it. Encoder caches, counters and the end-of-utterance flag are kept until
// reset().
std::string StreamingEouAsrManager::finish() {
    std::unique_lock lock(mutex_);
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, chunkSize_.chunkSamples(),
                                             [this](std::span<const float> chunk) { processChunkAndDecode(chunk); });
    std::string text;
    if (tokenizer_) {
        // Read before the tokens are cleared and before any callback runs, so audio added by a
        // callback cannot change the returned text.
        text = transcript();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
    }
    deliver(lock);
    return text;
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    std::lock_guard lock(mutex_);
    // NaN, infinite and negative durations are ignored, since converting them to a sample count
    // would be undefined or meaningless.
    if (!std::isfinite(seconds) || seconds < 0) return;
    // Rounds down to whole samples: 0.5 s gives 8000, and anything shorter than one sample gives
    // 0.
    const double samples = std::trunc(seconds * eouSampleRate);
    // Beyond what the buffer can ever hold (and far beyond any real pause).
    if (samples >= double(audioBuffer_.max_size() - audioBuffer_.size())) return;
    // Only extends the buffer with zeros; the silence is decoded, and can complete the debounce,
    // when the buffer is next processed.
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(samples), 0.0f);
}

// The count is the number of single feature values, not of frames. Without debugFeatures_ nothing
// is collected, and the file holds an empty list with a count of 0.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& url) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json document{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    platform::fs::atomicWrite(url, document.dump(2), platform::fs::Durability::visible);
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + url.string());
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(chunkSize_.durationMs()) + "ms)";
}

coreml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

// Stays true after a confirmation even when more speech follows; only a stream reset clears it.
bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

// Applies from the next decoded chunk, including to a candidate already waiting, because the limit
// is read at each check.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// Grows by one shift per decoded chunk, so it measures the position in the stream rather than the
// audio supplied.
std::int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
    std::lock_guard lock(mutex_);
    return totalSamplesProcessed_;
}

// Includes the overlap kept back for the next chunk, so it need not fall to zero when all full
// chunks are decoded.
std::size_t StreamingEouAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

// Tells which path is really in use: false before a load, after cleanup, and when the fused model
// was requested but not found.
bool StreamingEouAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(mutex_);
    return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

}  // namespace velora
