/*
 * Runs the life of a streaming recogniser: loading, buffering audio, cutting it into chunks,
 * reporting partial text, finishing and release. Audio gathers in audioBuffer_, runChunkLoop()
 * passes full chunks to processChunk(), and the tokens pile up until finishWithTokenTimings()
 * hands them out. Models have to be loaded before processing or finishing, while audio may be
 * appended earlier. One mutex guards the shared state; private helpers expect it to be held, and
 * it is let go around the partial callback.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <limits>
#include <set>

namespace velora {

namespace fs = std::filesystem;

namespace {

coreml::MLModelConfiguration defaultConfiguration() {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::string invalidMetadata(std::string_view what, std::int64_t value) {
    return "Invalid metadata.json: " + std::string(what) + " (got " + std::to_string(value) + ")";
}

// The geometry the chunk loop and decoder rely on. Anything else would spin the
// chunk loop for ever, overflow a size or make arrays of negative shape.
void requireRunnable(const NemotronStreamingConfig& config) {
    auto require = [](bool valid, std::string_view what, std::int64_t value) {
        if (!valid) throw ASRError::processingFailed(invalidMetadata(what, value));
    };
    require(config.chunkMelFrames() >= 1, "chunk_mel_frames must be at least 1", config.chunkMelFrames());
    // The optional is tested first, so the comparison never reads an empty one. The limit is
    // 4294967295 samples.
    require(config.chunkSamples().has_value() &&
                *config.chunkSamples() <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()),
            "chunk_mel_frames gives a chunk too long to buffer", config.chunkMelFrames());
    require(config.melFeatures() >= 1, "mel_features must be at least 1", config.melFeatures());
    require(config.preEncodeCache() >= 0, "pre_encode_cache must not be negative", config.preEncodeCache());
    require(config.totalMelFrames() >= 1, "total_mel_frames must be at least 1", config.totalMelFrames());
    // resetStates() narrows this id to 32 bits for the token input, so a larger value would
    // silently become another token.
    require(config.blankIdx() >= std::numeric_limits<std::int32_t>::min() &&
                config.blankIdx() <= std::numeric_limits<std::int32_t>::max(),
            "blank_idx must fit a 32-bit integer", config.blankIdx());
    require(config.decoderLayers() >= 1, "decoder_layers must be at least 1", config.decoderLayers());
    require(config.decoderHidden() >= 1, "decoder_hidden must be at least 1", config.decoderHidden());
    for (const auto* shape : {&config.cacheChannelShape(), &config.cacheTimeShape()}) {
        require(!shape->empty(), "a cache shape must have dimensions", 0);
        for (std::int64_t dimension : *shape) require(dimension >= 1, "cache shape dimensions must be positive", dimension);
    }
}

}  // namespace

// Loads nothing yet. An empty loader falls back to MLModel::load, and a given one replaces it for
// every model file.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<coreml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize,
                                                         ModelLoader modelLoader)
    : modelLoader_(modelLoader ? std::move(modelLoader)
                               : ModelLoader([](const fs::path& bundle, const coreml::MLModelConfiguration& c) {
                                     return coreml::MLModel::load(bundle, c);
                                 })),
      requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(defaultConfiguration())) {}

void StreamingNemotronAsrManager::loadModels(const fs::path& from) {
    std::lock_guard lock(mutex_);
    loadFromFolder(from);
}

// Loads everything from one folder with the mutex held by the caller. The metadata is read and
// checked in a local first, so a refused file leaves config_ as it was; without a metadata file
// the present config_ stays in use.
void StreamingNemotronAsrManager::loadFromFolder(const fs::path& folder) {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    const fs::path metadata = folder / ModelNames::NemotronStreaming::metadata;
    // With an error code, exists() doesn't throw; a path that can't be examined counts as absent.
    std::error_code ignored;
    if (fs::exists(metadata, ignored)) {
        NemotronStreamingConfig read(metadata);
        requireRunnable(read);
        config_ = std::move(read);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs()) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames()) + " mel frames");
    }
    // Must follow the metadata, which sets the number of mel features.
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures());
    encoder_ = modelLoader_(folder / ModelNames::NemotronStreaming::encoderInt8File, mlConfiguration_);
    decoder_ = modelLoader_(folder / ModelNames::NemotronStreaming::decoderFile, mlConfiguration_);
    joint_ = modelLoader_(folder / ModelNames::NemotronStreaming::jointFile, mlConfiguration_);
    const fs::path fused = folder / ModelNames::NemotronStreaming::decoderJointFile;
    // The fused model is optional. Once loaded, runStep() takes it ahead of the separate decoder
    // and joint, which are loaded all the same because requireModels() asks for them.
    if (fs::exists(fused, ignored)) {
        decoderJoint_ = modelLoader_(fused, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::NemotronStreaming::tokenizer);
    // The probe needs the cache arrays, and their shapes come from the configuration just read.
    resetStates();
    // An encoder can load without an error and still answer nothing but zeros; this turns that
    // into a failed load instead of a stream without sensible text.
    if (!encoderProducesNonZeroOutputLocked()) {
        throw ASRError::encoderInstantiationFailed(std::string(allZeroEncoderMessage));
    }
    // The probe used the first set of arrays, so real audio starts on new ones.
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs()) + "ms chunks).");
}

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& to,
                                             const std::optional<coreml::MLModelConfiguration>& configuration,
                                             const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    // Replaces the stored configuration, so later loads without one use it too.
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = requestedChunkSize_ ? requestedChunkSize_->repo() : Repo(Repo::nemotronStreaming2240);
    const fs::path folder = root / repo.folderName();
    // The metadata and the fused decoder are not listed, because loadFromFolder() can do without
    // them.
    const std::set<std::string> required{std::string(ModelNames::NemotronStreaming::encoderInt8File),
                                         std::string(ModelNames::NemotronStreaming::decoderFile),
                                         std::string(ModelNames::NemotronStreaming::jointFile),
                                         std::string(ModelNames::NemotronStreaming::tokenizer)};
    ModelHub::loadWithRecovery<bool>(repo, root, required, std::nullopt, DownloadConfig::defaultConfig(),
                                     progressHandler, std::function<bool()>([&] {
                                         // Calls the unlocked helper, since the mutex is already
                                         // held here and a std::mutex can't be locked twice by one
                                         // thread. The returned bool only gives the template a
                                         // result.
                                         loadFromFolder(folder);
                                         return true;
                                     }));
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

// Puts the encoder caches, carried mel and decoder state back to the start of a stream. Buffered
// audio and gathered tokens are not touched; resetStream() clears those.
void StreamingNemotronAsrManager::resetStates() {
    auto caches = EncoderCacheManager::createInitialCaches(
        {.channelShape = config_.cacheChannelShape(), .timeShape = config_.cacheTimeShape(), .lenShape = {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    cacheLen_->setValue(0, 1);
    // With no carried frames, the next chunk is treated as the first one.
    melCache_.reset();
    // Layers, batch of one, hidden size: 2 layers of 640 give {2, 1, 640}.
    const std::vector<std::int64_t> stateShape{config_.decoderLayers(), 1, config_.decoderHidden()};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, coreml::MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, coreml::MLMultiArrayDataType::float32);
    // Before anything is emitted, the blank id stands as the previous token.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

void StreamingNemotronAsrManager::resetStream() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    // cleanup() is noexcept and comes through here, so an exception leaving this method would end
    // the program.
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetStream();
}

void StreamingNemotronAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    // The order matters: resetStream() allocates new state arrays, which releaseModels() then
    // drops. The other way round they would stay allocated.
    resetStream();
    releaseModels();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

// The configuration and the callback are kept. Processing and finishing throw until models are
// loaded again.
void StreamingNemotronAsrManager::releaseModels() {
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
}

void StreamingNemotronAsrManager::requireModels(bool needTokenizer) const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || (needTokenizer && !tokenizer_)) {
        throw ASRError::notInitialized();
    }
}

void StreamingNemotronAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronAsrManager::process(const platform::audio::PCMBuffer& audioBuffer) {
    std::unique_lock lock(mutex_);
    // Checked before the append, so a call that throws for missing models adds no audio.
    requireModels(false);
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, audioBuffer_);
    runChunkLoop(lock);
    // Text reaches the caller through the partial callback or finish(); this string is always
    // empty.
    return "";
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::unique_lock lock(mutex_);
    requireModels(false);
    runChunkLoop(lock);
}

std::int64_t StreamingNemotronAsrManager::chunkSamples() const {
    // Loading refuses a geometry without a chunk length.
    return config_.chunkSamples().value_or(0);
}

// Processes as many full chunks as the buffer holds. With a chunk of 100 samples and 250 buffered,
// two passes run and 50 samples wait for more audio or for finish().
void StreamingNemotronAsrManager::runChunkLoop(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        // Read afresh each pass: the callback runs unlocked and other calls may
        // append audio or reload meanwhile.
        requireModels(false);
        const std::int64_t length = chunkSamples();
        // A length of 0 would erase nothing and never end the loop.
        if (length < 1 || static_cast<std::int64_t>(audioBuffer_.size()) < length) return;
        const std::vector<float> chunk(audioBuffer_.begin(), audioBuffer_.begin() + length);
        const auto text = processChunk(chunk);
        // Removed after processChunk(), so the samples stay buffered if it throws, and before
        // notify(), so a call made while the lock is open can't process the same chunk again.
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + length);
        notify(lock, text);
    }
}

void StreamingNemotronAsrManager::notify(std::unique_lock<std::mutex>& lock, const std::optional<std::string>& text) {
    if (!text || !partialCallback_) return;
    // Copied under the lock, because setPartialCallback() may replace the member while the
    // callback runs.
    const PartialTranscriptCallback callback = partialCallback_;
    // The callback may call this object's public methods, which would deadlock on a held mutex. If
    // it throws, the unique_lock knows it no longer owns the mutex and doesn't unlock it again.
    lock.unlock();
    callback(*text);
    lock.lock();
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().text; }

// Decodes what is left in the buffer and hands out the transcript with its timings. The encoder
// caches, decoder state and frame base are not reset here, so unrelated audio needs a reset()
// first.
StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::unique_lock lock(mutex_);
    requireModels(true);
    std::optional<std::string> partial;
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, chunkSamples(),
                                             [&](std::span<const float> chunk) { partial = processChunk(chunk); });
    // Built and the token lists cleared before notify() opens the lock, so tokens added by another
    // call meanwhile belong to the next transcript and can't be wiped here.
    FinishResult result{tokenizer_->decode(accumulatedTokenIds_), accumulatedTokenTimings_};
    // This copy outlives the clearing below and lasts until the next finish or reset.
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    notify(lock, partial);
    return result;
}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    // Gives an empty string before loading, after cleanup and once finish() has taken the tokens.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs()) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    // Returned by value under the lock, so a reload can't change the configuration while the
    // caller reads it.
    std::lock_guard lock(mutex_);
    return config_;
}

coreml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    // Counts encoder frames, not samples, since the last reset; finishing doesn't set it back.
    return absoluteFrameBase_;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    // Loading calls the Locked form directly, because it already holds this mutex.
    std::lock_guard lock(mutex_);
    return encoderProducesNonZeroOutputLocked();
}

}  // namespace velora
