/*
 * Sets up a recogniser that has no models yet and gives guarded access to its settings and
 * statistics. The constructor derives the first decoder token and prompt from the default
 * metadata, after checking that the ids fit. Each accessor takes the one recursive mutex and
 * returns by value, so a result stays valid after the lock is gone. A call from another thread
 * therefore waits while an operation holds that lock.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace velora {

namespace {

coreml::MLModelConfiguration multilingualDefaultConfiguration() {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

// The ids the models take are signed 32-bit; metadata that does not fit is refused.
const NemotronMultilingualStreamingConfig& recognisable(const NemotronMultilingualStreamingConfig& config) {
    // Throws out of the constructor when an id does not fit; otherwise it hands back the same
    // reference, which lets the check sit inside a member initialiser.
    config.requireRecognisableIds();
    return config;
}

}  // namespace

// Members are initialised in the order the class declares them, so config_ must stay declared
// before lastToken_ and currentPromptId_. The check runs in the first initialiser, ahead of both
// narrowing casts: unchecked, an id of 4294967296 would be cut down to 0.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<coreml::MLModelConfiguration> configuration)
    : lastToken_(static_cast<std::int32_t>(recognisable(config_).blankIdx())),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId())),
      mlConfiguration_(configuration.value_or(multilingualDefaultConfiguration())) {}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t promptId) {
    std::lock_guard lock(mutex_);
    currentPromptId_ = promptId;
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

// A snapshot: metadata loaded later does not show up in a copy already taken.
NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

coreml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = append;
}

// Each counter is read under its own lock. Two getters called in a row may have a whole chunk
// decoded between them, so their values need not belong to the same moment.
std::uint64_t StreamingNemotronMultilingualAsrManager::prepNanos() const {
    std::lock_guard lock(mutex_);
    return prepNanos_;
}

std::uint64_t StreamingNemotronMultilingualAsrManager::encNanos() const {
    std::lock_guard lock(mutex_);
    return encNanos_;
}

std::uint64_t StreamingNemotronMultilingualAsrManager::decNanos() const {
    std::lock_guard lock(mutex_);
    return decNanos_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::chunkCount() const {
    std::lock_guard lock(mutex_);
    return chunkCount_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadSkipCount() const {
    std::lock_guard lock(mutex_);
    return vadSkipCount_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsTotal() const {
    std::lock_guard lock(mutex_);
    return specWindowsTotal_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsAllBlank() const {
    std::lock_guard lock(mutex_);
    return specWindowsAllBlank_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsHitNonBlank() const {
    std::lock_guard lock(mutex_);
    return specWindowsHitNonBlank_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::detectedBlankSpanCount() const {
    std::lock_guard lock(mutex_);
    return detectedBlankSpanCount_;
}

// Since a state reset returns this to 0, the difference between two readings can be negative,
// unlike with the chunk counters.
std::int64_t StreamingNemotronMultilingualAsrManager::blankRescueCount() const {
    std::lock_guard lock(mutex_);
    return blankRescueCount_;
}

}  // namespace velora
