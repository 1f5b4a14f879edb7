// The Sortformer diarizer's configuration: which published model it runs, the
// chunk, FIFO and speaker-cache sizes that model was exported with, and the
// constants of the speaker-cache update, with one named preset per published
// model.
//
//   auto config = velora::SortformerConfig::balancedV2_1();
//   config.precision = velora::ModelNames::Sortformer::ModelPrecision::palettized;
//   config.chunkMelFrames();                        // 112 mel frames per chunk window
//
// Units: chunkLen, the contexts, fifoLen, spkcacheLen, spkcacheUpdatePeriod
// and spkcacheSilFramesPerSpk count output frames (8 mel frames, 80 ms).
//
// Header-only: the model catalogue reads the presets to pick and check model files.
#pragma once

#include "velora/models/ModelNames.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velora {

struct SortformerConfig {
    // Fixed by the published models.
    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t preEncoderDims = 512;
    static constexpr std::int64_t subsamplingFactor = 8;  // mel frames per output frame
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t maxIndex = 99999;

    // Absent for a hand-made configuration that names no published model.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    // Output frames of a chunk's core, left context and right context.
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    // FIFO and speaker-cache capacities in output frames.
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    // Least number of frames moved from an overflowing FIFO into the cache.
    std::int64_t spkcacheUpdatePeriod = 31;
    // Silence slots per speaker in a compressed cache.
    std::int64_t spkcacheSilFramesPerSpk = 3;
    // Prints the whole-recording summary line to standard output.
    bool debugMode = false;
    // A frame whose probabilities sum below this feeds the mean silence embedding.
    float silenceThreshold = 0.2f;
    // Cache-compression scoring.
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    SortformerConfig() = default;
    // Keeps every value but three: chunkLen becomes at least 1, spkcacheLen
    // at least one speaker block per speaker ((silence frames + 1) × 4), and
    // the update period lies between one chunk and the FIFO plus one chunk.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                     std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                     std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                     std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                     float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode)
        : modelVariant(modelVariant),
          precision(precision),
          chunkLen(std::max<std::int64_t>(chunkLen, 1)),
          chunkLeftContext(chunkLeftContext),
          chunkRightContext(chunkRightContext),
          fifoLen(fifoLen),
          spkcacheLen(std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * numSpeakers)),
          spkcacheUpdatePeriod(std::max(this->chunkLen, std::min(fifoLen + this->chunkLen, spkcacheUpdatePeriod))),
          spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
          debugMode(debugMode),
          silenceThreshold(silenceThreshold),
          predScoreThreshold(predScoreThreshold),
          scoresBoostLatest(scoresBoostLatest),
          strongBoostRate(strongBoostRate),
          weakBoostRate(weakBoostRate),
          minPosScoresRate(minPosScoresRate) {}

    // Seconds per output frame (0.08), in single precision.
    float frameDurationSeconds() const {
        return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
    }
    // The mel frames of a full chunk with both contexts: the model's chunk input length.
    std::int64_t chunkMelFrames() const { return (chunkLeftContext + chunkLen + chunkRightContext) * subsamplingFactor; }
    // The mel frames of a chunk's core.
    std::int64_t coreFrames() const { return chunkLen * subsamplingFactor; }
    // Whether both fix the same model input shapes.
    bool isCompatible(const SortformerConfig& other) const {
        return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
    }

    bool operator==(const SortformerConfig&) const = default;

    // The presets, one per published model; each is made once, on first use.
    static const SortformerConfig& defaultConfig() { return fastV2_1(); }
    static const SortformerConfig& fastV2() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::fastV2, 6, 7, 40, 31);
        return config;
    }
    static const SortformerConfig& fastV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::fastV2_1, 6, 7, 40, 31);
        return config;
    }
    static const SortformerConfig& balancedV2() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::balancedV2, 6, 7, 188, 144);
        return config;
    }
    static const SortformerConfig& balancedV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::balancedV2_1, 6, 7, 188, 144);
        return config;
    }
    static const SortformerConfig& highContextV2() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::highContextV2, 340, 40, 40, 340);
        return config;
    }
    static const SortformerConfig& highContextV2_1() {
        static const SortformerConfig config =
            preset(ModelNames::Sortformer::Variant::highContextV2_1, 340, 40, 40, 340);
        return config;
    }
    static const SortformerConfig& efficientV2_1() {
        static const SortformerConfig config = preset(ModelNames::Sortformer::Variant::efficientV2_1, 25, 7, 40, 31);
        return config;
    }

private:
    // The presets differ only in the variant, the chunk core, the right
    // context, the FIFO length and the update period; they are stored as
    // published, without the initialiser's adjustments.
    static SortformerConfig preset(ModelNames::Sortformer::Variant variant, std::int64_t chunkLen,
                                   std::int64_t chunkRightContext, std::int64_t fifoLen,
                                   std::int64_t spkcacheUpdatePeriod) {
        SortformerConfig config;
        config.modelVariant = variant;
        config.chunkLen = chunkLen;
        config.chunkRightContext = chunkRightContext;
        config.fifoLen = fifoLen;
        config.spkcacheUpdatePeriod = spkcacheUpdatePeriod;
        return config;
    }
};

}  // namespace velora
