/*
 * Fills the geometry fields from a metadata document, giving each key its own fallback. The
 * helpers accept a value or hand back the fallback they were passed, so an unsuitable value does
 * not raise an error; a document that is not an object does. Most fallbacks are the member
 * defaults, but three chunk fields use fixed numbers instead.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/JsonDocument.h"

#include <limits>

namespace velora {

namespace {

using Json = nlohmann::json;

// The value as a signed 64-bit integer when it is a JSON integer in range.
// Fractions (even 224.0), booleans and strings are not integers here.
std::optional<std::int64_t> asInt64(const Json& value) noexcept {
    // Unsigned numbers are handled first because the JSON library also counts them as integers;
    // converting one above the signed maximum directly would wrap it to a negative value.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::int64_t readInt(const Json& object, const char* key, std::int64_t fallback) {
    auto found = object.find(key);
    if (found == object.end()) return fallback;
    return asInt64(*found).value_or(fallback);
}

// A shape is taken whole or not at all.
std::vector<std::int64_t> readShape(const Json& object, const char* key, std::vector<std::int64_t> fallback) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return fallback;
    std::vector<std::int64_t> shape;
    shape.reserve(found->size());
    for (const auto& dimension : *found) {
        auto value = asInt64(dimension);
        // Elements already read are thrown away here, so a shape never mixes values from the file
        // with default ones.
        if (!value) return fallback;
        shape.push_back(*value);
    }
    return shape;
}

}  // namespace

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataPath) {
    const Json document = JsonDocument::read(metadataPath);
    if (!document.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
    // The members start with the 2240 ms defaults; a file's missing keys take
    // the 1120 ms geometry instead.
    sampleRate_ = readInt(document, "sample_rate", sampleRate_);
    melFeatures_ = readInt(document, "mel_features", melFeatures_);
    // This and the two other literal fallbacks do not depend on one another: a file that gives
    // just chunk_mel_frames 56 still gets 1120 ms and 121 total frames.
    chunkMelFrames_ = readInt(document, "chunk_mel_frames", 112);
    chunkMs_ = readInt(document, "chunk_ms", 1120);
    preEncodeCache_ = readInt(document, "pre_encode_cache", preEncodeCache_);
    totalMelFrames_ = readInt(document, "total_mel_frames", 121);
    vocabSize_ = readInt(document, "vocab_size", vocabSize_);
    blankIdx_ = readInt(document, "blank_idx", blankIdx_);
    encoderDim_ = readInt(document, "encoder_dim", encoderDim_);
    decoderHidden_ = readInt(document, "decoder_hidden", decoderHidden_);
    decoderLayers_ = readInt(document, "decoder_layers", decoderLayers_);
    // The default shape is moved into the call and comes back as the result when the key is
    // refused, so the member ends up with either the whole file shape or its default.
    cacheChannelShape_ = readShape(document, "cache_channel_shape", std::move(cacheChannelShape_));
    cacheTimeShape_ = readShape(document, "cache_time_shape", std::move(cacheTimeShape_));
}

std::optional<std::int64_t> NemotronStreamingConfig::chunkSamples() const noexcept {
    std::int64_t samples = 0;
    // The default 224 frames give 35840 samples. The checked multiplication matters because the
    // frame count comes from the file without a range test.
    if (__builtin_mul_overflow(chunkMelFrames_, melHopSamples, &samples)) return std::nullopt;
    return samples;
}

}  // namespace velora
