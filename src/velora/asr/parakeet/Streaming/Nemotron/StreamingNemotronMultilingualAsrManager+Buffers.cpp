// The encoder's mel window and carried mel cache, the single-step tensors the
// decoder and joint models take, and the energy gate that skips quiet chunks.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dsp/RootMeanSquare.h"
#include "platform/text/NumberFormat.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelCache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velora {

namespace {

using MultiArray = StreamingNemotronMultilingualAsrManager::MultiArray;

// At 16 kHz, 1280 samples last 0.08 s, the same frame length the token timings are built on.
// skipQuietChunk divides by it, so the two values have to change together.
constexpr std::int64_t frameSamples = 1280;

// Accepts indices from 0 to frames - 1. An axis of length zero therefore rejects index 0 too,
// which is how sliceDecoderOutput refuses an empty prediction output.
void requireTimeIndex(std::int64_t timeIndex, std::int64_t frames, const char* what) {
    if (timeIndex < 0 || timeIndex >= frames) {
        throw ASRError::processingFailed(std::string(what) + " has " + std::to_string(frames) +
                                         " frames; step " + std::to_string(timeIndex) + " is outside");
    }
}

// The fill methods write through a raw float pointer with consecutive indices, so the target must
// be dense float32. A larger buffer passes as well, and its elements beyond `needed` then keep
// their old contents.
void requireRoom(const coreml::MLMultiArray& into, std::int64_t needed, const char* what) {
    if (into.dataType() != coreml::MLMultiArrayDataType::float32 || !into.isDense() || into.count() < needed) {
        throw ASRError::processingFailed(std::string(what) + " step buffer cannot take " + std::to_string(needed) +
                                         " floats");
    }
}

}  // namespace

// Works from its arguments alone and takes no lock, so prependMelCache can call it while holding
// the mutex. An unset cache is handed on as a null pointer.
MultiArray StreamingNemotronMultilingualAsrManager::prependMelCachePure(const MultiArray& melCache,
                                                                        const coreml::MLMultiArray& chunkMel,
                                                                        std::int64_t totalMelFrames,
                                                                        std::int64_t melFeatures,
                                                                        std::int64_t preEncodeCache) {
    return NemotronMelCache::window(melCache.get(), chunkMel, totalMelFrames, melFeatures, preEncodeCache);
}

MultiArray StreamingNemotronMultilingualAsrManager::extractMelCachePure(const coreml::MLMultiArray& chunkMel,
                                                                        std::int64_t melFeatures,
                                                                        std::int64_t preEncodeCache) {
    return NemotronMelCache::carried(chunkMel, melFeatures, preEncodeCache);
}

// The lock spans the whole call, so the carried cache and the configuration that describes its
// geometry are read as one consistent pair.
MultiArray StreamingNemotronMultilingualAsrManager::prependMelCache(const coreml::MLMultiArray& chunkMel) const {
    std::lock_guard lock(mutex_);
    return prependMelCachePure(melCache_, chunkMel, config_.totalMelFrames(), config_.melFeatures(),
                               config_.preEncodeCache());
}

MultiArray StreamingNemotronMultilingualAsrManager::extractMelCache(const coreml::MLMultiArray& chunkMel) const {
    std::lock_guard lock(mutex_);
    return extractMelCachePure(chunkMel, config_.melFeatures(), config_.preEncodeCache());
}

// Time is the last axis here, [1, D, T], so in a contiguous array the values of one frame lie T
// elements apart and are gathered one by one. The rank check comes first because the following
// lines index the shape.
void StreamingNemotronMultilingualAsrManager::fillEncoderStep(coreml::MLMultiArray& into,
                                                              const coreml::MLMultiArray& encoded,
                                                              std::int64_t timeIndex) {
    RecognizerArrays::requireRank3(encoded, "Encoder output");
    requireTimeIndex(timeIndex, encoded.shape()[2], "Encoder output");
    const std::int64_t channels = encoded.shape()[1];
    requireRoom(into, channels, "Encoder");
    float* out = into.data<float>();
    for (std::int64_t i = 0; i < channels; ++i) out[i] = RecognizerArrays::rank3ElementAt(encoded, i, timeIndex);
}

// Allocates a new array per call, so the result stays valid after later frames, unlike a buffer
// refilled in place. The rank has to be checked here as well, since shape()[1] is read before
// fillEncoderStep runs its own check.
MultiArray StreamingNemotronMultilingualAsrManager::extractEncoderStep(const coreml::MLMultiArray& encoded,
                                                                       std::int64_t timeIndex) {
    RecognizerArrays::requireRank3(encoded, "Encoder output");
    MultiArray step = RecognizerArrays::float32Zeros({1, encoded.shape()[1], 1});
    fillEncoderStep(*step, encoded, timeIndex);
    return step;
}

// The axes are swapped compared with fillEncoderStep: a projection is [1, T, W], so time is axis 1
// and the element index comes last.
void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(coreml::MLMultiArray& into,
                                                                  const coreml::MLMultiArray& encoderProj,
                                                                  std::int64_t timeIndex) {
    RecognizerArrays::requireRank3(encoderProj, "Projected encoder output");
    requireTimeIndex(timeIndex, encoderProj.shape()[1], "Projected encoder output");
    const std::int64_t width = encoderProj.shape()[2];
    requireRoom(into, width, "Projected encoder");
    float* out = into.data<float>();
    for (std::int64_t i = 0; i < width; ++i) out[i] = RecognizerArrays::rank3ElementAt(encoderProj, timeIndex, i);
}

MultiArray StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const coreml::MLMultiArray& encoderProj,
                                                                           std::int64_t timeIndex) {
    RecognizerArrays::requireRank3(encoderProj, "Projected encoder output");
    MultiArray step = RecognizerArrays::float32Zeros({1, 1, encoderProj.shape()[2]});
    fillEncoderProjStep(*step, encoderProj, timeIndex);
    return step;
}

// Copies the first position of the last axis into a new float32 [1, H, 1] array, the shape the
// joint models are given as "decoder". Further positions are ignored.
MultiArray StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const coreml::MLMultiArray& decoderOut) {
    RecognizerArrays::requireRank3(decoderOut, "Decoder output");
    requireTimeIndex(0, decoderOut.shape()[2], "Decoder output");
    const std::int64_t hidden = decoderOut.shape()[1];
    MultiArray step = RecognizerArrays::float32Zeros({1, hidden, 1});
    float* out = step->data<float>();
    for (std::int64_t i = 0; i < hidden; ++i) out[i] = RecognizerArrays::rank3ElementAt(decoderOut, i, 0);
    return step;
}

// --- Voice gate ---

float StreamingNemotronMultilingualAsrManager::vadRmsThresholdValue(const char* value) {
    // Zero means the gate is off. An unset variable, text that does not parse, and numbers outside
    // the open range 0 to 1 all end there: "0.01" is kept, while "0", "1" and "-0.5" give 0.
    if (value == nullptr) return 0.0f;
    const auto parsed = platform::text::parseFloat(value);
    return parsed && *parsed > 0.0f && *parsed < 1.0f ? *parsed : 0.0f;
}

// Unset, unparsable, zero and negative values all fall back to 2, so the count handed to
// skipQuietChunk from here is at least 1.
std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunksValue(const char* value) {
    constexpr std::int64_t fallback = 2;
    if (value == nullptr) return fallback;
    const auto parsed = platform::text::parseInt(value);
    return parsed && *parsed > 0 ? *parsed : fallback;
}

// The environment is read once, on the first call, and the value is kept for the life of the
// process; changing the variable later has no effect. Initialisation of a local static is
// thread-safe.
float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    static const float threshold = vadRmsThresholdValue(std::getenv("VELORA_VAD_RMS_THRESHOLD"));
    return threshold;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    static const std::int64_t hangover = vadHangoverChunksValue(std::getenv("VELORA_VAD_HANGOVER_CHUNKS"));
    return hangover;
}

bool StreamingNemotronMultilingualAsrManager::skipQuietChunk(std::span<const float> chunk, float threshold,
                                                             std::int64_t hangoverChunks) {
    std::lock_guard lock(mutex_);
    // Written as a negated comparison so that a NaN threshold also turns the gate off. It returns
    // before the run counter is touched.
    if (!(threshold > 0.0f)) return false;
    const float level = platform::dsp::rootMeanSquare(chunk);
    // A level that is not a number counts as loud.
    const bool quiet = chunk.empty() || level < threshold;
    // One loud chunk ends the quiet run, so a later pause has to build up the full hangover again
    // before anything is skipped.
    if (!quiet) {
        vadConsecutiveLowChunks_ = 0;
        return false;
    }
    // The chunk is counted before the comparison, so the chunk that reaches the hangover is itself
    // skipped. With a hangover of 2, the first quiet chunk is still decoded, and the second and
    // those after it are skipped until a loud one arrives.
    ++vadConsecutiveLowChunks_;
    if (vadConsecutiveLowChunks_ < hangoverChunks) return false;
    ++vadSkipCount_;
    // A skipped chunk produces no encoder frames, yet stream time has passed, so the base moves on
    // by the frames it would have covered; without this, later tokens would be timed too early.
    // For example, 8960 samples add 7 frames, and a remainder below 1280 is dropped.
    absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / frameSamples;
    return true;
}

std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}

}  // namespace velora
