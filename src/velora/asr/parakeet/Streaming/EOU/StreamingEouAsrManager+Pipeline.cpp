// The work of one chunk: mel features, the cache-aware encoder, decoding with
// the end-of-utterance token, token bookkeeping and the debounce.
#include "velora/asr/parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/EncoderCacheManager.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t melBands = 128;
constexpr std::int64_t samplesPerSecond = 16000;

// Milliseconds one decoded output frame stands for: 40 for ms160, 80 otherwise.
std::int64_t frameDurationMs(StreamingChunkSize size) {
    // The shift is the new audio of one chunk, spread over its valid output frames; the quotient
    // is rounded to whole milliseconds.
    return std::llround(double(size.shiftSamples()) * 1000.0 / double(size.validOutputLen() * samplesPerSecond));
}

// An id without a piece becomes a marker such as <id:7>, so the list still gets one entry per
// token.
std::string rawTokenString(const Tokenizer& tokenizer, std::int64_t id) {
    return tokenizer.piece(id).value_or("<id:" + std::to_string(id) + ">");
}

}  // namespace

// Expects mutex_ to be held by the caller and throws until models and caches are in place. The
// order of the bookkeeping matters: recordTokens needs processedChunks_ to count only the earlier
// chunks, while updateEndOfUtterance needs the sample total to include this one.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk) {
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_) {
        throw ASRError::notInitialized();
    }
    // Each chunk is framed on its own: centre padding and pre-emphasis restart.
    const auto mel = melProcessor_.computeFlat(chunk, 0);
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    const auto encoded = runEncoder(mel);
    const auto decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, chunkSize_.validOutputLen());

    recordTokens(decoded);
    // Only the shift counts as progress, because the rest of the chunk stays in the buffer and is
    // seen again at the start of the next one.
    totalSamplesProcessed_ += chunkSize_.shiftSamples();
    updateEndOfUtterance(decoded.tokenIds.size(), decoded.eouDetected);
    ++processedChunks_;
}

// Runs one encoder step and carries its state forward: the caches go in as inputs, and those
// returned replace them for the next chunk.
std::shared_ptr<MLMultiArray> StreamingEouAsrManager::runEncoder(const AudioMelSpectrogram::FlatResult& mel) {
    auto signal = MLMultiArray::make({1, melBands, mel.numFrames}, MLMultiArrayDataType::float32);
    // Bounded by the smaller of the two sizes, so neither the features nor the array is overrun.
    std::copy_n(mel.mel.begin(), std::min<std::size_t>(mel.mel.size(), static_cast<std::size_t>(signal->count())),
                signal->data<float>());
    auto length = RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(mel.melLength));

    const coreml::MLDictionaryFeatureProvider inputs({
        {"audio_signal", MLFeatureValue(signal)},
        {"audio_length", MLFeatureValue(length)},
        {"pre_cache", MLFeatureValue(preCache_)},
        {"cache_last_channel", MLFeatureValue(cacheLastChannel_)},
        {"cache_last_time", MLFeatureValue(cacheLastTime_)},
        {"cache_last_channel_len", MLFeatureValue(cacheLastChannelLen_)},
    });
    const auto result = streamingEncoder_->prediction(inputs);
    // A cache the encoder does not give back keeps its old value.
    if (auto pre = RecognizerArrays::outputArray(*result, "new_pre_cache")) preCache_ = std::move(pre);
    auto caches = EncoderCacheManager::extractCachesFromOutput(*result, "new_cache_last_channel", "new_cache_last_time",
                                                               "new_cache_last_channel_len");
    if (caches.channel) cacheLastChannel_ = std::move(caches.channel);
    if (caches.time) cacheLastTime_ = std::move(caches.time);
    if (caches.len) cacheLastChannelLen_ = std::move(caches.len);

    auto encoded = RecognizerArrays::outputArray(*result, "encoded_output");
    // Unlike a missing cache, missing encoder output has no older value to fall back on and ends
    // the chunk with an error.
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");
    return encoded;
}

void StreamingEouAsrManager::recordTokens(const RnntDecoder::DecodeResult& decoded) {
    // A chunk without tokens leaves the transcript as it was, so no partial result is queued for
    // it.
    if (decoded.tokenIds.empty()) return;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_) {
        for (std::int64_t id : decoded.tokenIds) accumulatedRawTokenStrings_.push_back(rawTokenString(*tokenizer_, id));
    }
    const std::int64_t frameMs = frameDurationMs(chunkSize_);
    const std::int64_t chunkFrameBase = processedChunks_ * chunkSize_.validOutputLen();
    // Turns a frame within the chunk into time since the start of the stream. If a chunk gave 4
    // frames of 40 ms, frame 1 of the fourth chunk would get (3 * 4 + 1) * 40 = 520 ms.
    for (std::int64_t frame : decoded.tokenFrames) accumulatedTokenTimestampsMs_.push_back((chunkFrameBase + frame) * frameMs);
    // Queued rather than called because mutex_ is held here; deliver() makes the call once it is
    // unlocked.
    if (partialCallback_ && tokenizer_) pending_.emplace_back(partialCallback_, transcript());
}

// Debounces the end of an utterance on the audio clock, not on wall time. The first end token sets
// a candidate, and it is confirmed once enough audio has passed without a text token.
void StreamingEouAsrManager::updateEndOfUtterance(std::size_t tokenCount, bool eouToken) {
    const std::int64_t now = totalSamplesProcessed_;
    // New text cancels the candidate, even if the same chunk also carried the end token.
    if (tokenCount > 0) {
        eouFirstDetectedAt_.reset();
        return;
    }
    if (eouDetected_) {
        // Already confirmed: only the candidate is tracked until reset().
        if (eouFirstDetectedAt_ || eouToken) eouFirstDetectedAt_ = eouFirstDetectedAt_.value_or(now);
        return;
    }
    if (!eouFirstDetectedAt_ && !eouToken) return;
    // The earliest detection is kept, so later silent chunks need no further end token to keep the
    // debounce running.
    const std::int64_t candidate = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = candidate;
    // With a debounce of 1280 ms and a candidate at sample 32000, confirmation comes at sample
    // 52480 or later: 20480 * 1000 / 16000 = 1280. A debounce of 0 confirms in the chunk that
    // brought the token.
    if ((now - candidate) * 1000 / samplesPerSecond < eouDebounceMs_) return;

    eouDetected_ = true;
    const std::int64_t confirmedMs = now * 1000 / samplesPerSecond;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(confirmedMs) +
                 "ms)");
    // Records when the end was confirmed, not when the candidate appeared: sample 52480 gives 3280
    // ms.
    accumulatedEouTimestampsMs_.push_back(confirmedMs);
    // Queued at most once per stream, since eouDetected_ stays set until reset() and the branch
    // above then returns early.
    if (eouCallback_ && tokenizer_) pending_.emplace_back(eouCallback_, transcript());
}

}  // namespace velora
