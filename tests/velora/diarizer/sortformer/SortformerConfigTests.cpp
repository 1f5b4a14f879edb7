/*
 * Pins down the parts around the streaming diarizer: how the config constructor corrects sizes,
 * what the presets hold, when two configs fit the same model, the error texts, the streaming state
 * and how the feature loader cuts audio into chunks. Config sizes count output frames of 8 mel
 * frames, and the loader works in mel frames. With the default config a chunk has 48 core mel
 * frames, up to 8 before them and 56 after.
 */
#include "velora/diarizer/sortformer/SortformerConfig.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerFeatureLoader.h"
#include "velora/diarizer/sortformer/SortformerStreamingState.h"

#include <gtest/gtest.h>

#include <vector>

namespace velora {
namespace {

using Precision = ModelNames::Sortformer::ModelPrecision;
using Variant = ModelNames::Sortformer::Variant;

// The arguments are positional. Left context 1, right context 7 and FIFO 40 stay fixed, and the
// expected update periods depend on that FIFO length.
SortformerConfig made(std::int64_t chunkLen, std::int64_t spkcacheLen, std::int64_t updatePeriod,
                      std::int64_t silFrames = 3) {
    return SortformerConfig(std::nullopt, Precision::fp16, chunkLen, 1, 7, 40, spkcacheLen, updatePeriod, 0.2f,
                            silFrames, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

// Sizes out of range are corrected without an error. The chunk length goes first because the
// update period builds on it: the period is held between chunkLen and fifoLen + chunkLen, so 500
// becomes 40 + 6 = 46.
TEST(SortformerConfig, initialiserAdjustsChunkCacheAndUpdatePeriod) {
    struct Case {
        SortformerConfig config;
        std::int64_t chunkLen, spkcacheLen, updatePeriod;
    };
    const std::vector<Case> cases = {
        {made(0, 188, 31), 1, 188, 31},
        {made(-3, 188, 31), 1, 188, 31},
        {made(6, 10, 31), 6, 16, 31},          // (3 + 1) × 4 speakers
        {made(6, 10, 31, 0), 6, 10, 31},       // 10 ≥ (0 + 1) × 4
        {made(6, 188, 500), 6, 188, 46},       // FIFO 40 + chunk 6
        {made(6, 188, 2), 6, 188, 6},          // at least one chunk
        {made(-3, 188, 0), 1, 188, 1},         // the adjusted chunk bounds the period
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.chunkLen, c.chunkLen);
        EXPECT_EQ(c.config.spkcacheLen, c.spkcacheLen);
        EXPECT_EQ(c.config.spkcacheUpdatePeriod, c.updatePeriod);
    }
    // These sizes lie within the limits, as 200 is above (2 + 1) * 4 and 40 lies between 25 and 50
    // + 25, so the constructor has nothing to correct.
    const auto kept = SortformerConfig(Variant::efficientV2_1, Precision::palettized, 25, 2, 9, 50, 200, 40, 0.3f, 2,
                                       0.2f, -0.05f, 0.5f, 1.0f, 0.25f, true);
    EXPECT_EQ(kept.modelVariant, Variant::efficientV2_1);
    EXPECT_EQ(kept.precision, Precision::palettized);
    EXPECT_EQ(kept.chunkLeftContext, 2);
    EXPECT_EQ(kept.chunkRightContext, 9);
    EXPECT_EQ(kept.fifoLen, 50);
    EXPECT_FLOAT_EQ(kept.silenceThreshold, 0.3f);
    EXPECT_EQ(kept.spkcacheSilFramesPerSpk, 2);
    EXPECT_FLOAT_EQ(kept.scoresBoostLatest, -0.05f);
    EXPECT_FLOAT_EQ(kept.minPosScoresRate, 0.25f);
    EXPECT_TRUE(kept.debugMode);
}

// The model's chunk covers both contexts: (left + chunk + right) * 8 mel frames, so (1 + 6 + 7) *
// 8 = 112 and (1 + 340 + 40) * 8 = 3048. coreFrames() leaves the contexts out.
TEST(SortformerConfig, presetsCarryTheirModelsSizes) {
    struct Case {
        // Held by reference, so the object a preset function returns has to outlive the table.
        const SortformerConfig& preset;
        Variant variant;
        std::int64_t chunkLen, rightContext, fifoLen, updatePeriod, chunkMelFrames;
    };
    const std::vector<Case> cases = {
        {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31, 112},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31, 112},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144, 112},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144, 112},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340, 3048},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340, 3048},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31, 264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variant.name()));
        EXPECT_EQ(c.preset.modelVariant, c.variant);
        EXPECT_EQ(c.preset.precision, Precision::fp16);
        EXPECT_EQ(c.preset.chunkLen, c.chunkLen);
        EXPECT_EQ(c.preset.chunkLeftContext, 1);
        EXPECT_EQ(c.preset.chunkRightContext, c.rightContext);
        EXPECT_EQ(c.preset.fifoLen, c.fifoLen);
        EXPECT_EQ(c.preset.spkcacheLen, 188);
        EXPECT_EQ(c.preset.spkcacheUpdatePeriod, c.updatePeriod);
        EXPECT_EQ(c.preset.spkcacheSilFramesPerSpk, 3);
        EXPECT_FALSE(c.preset.debugMode);
        EXPECT_EQ(c.preset.chunkMelFrames(), c.chunkMelFrames);
        EXPECT_EQ(c.preset.coreFrames(), c.chunkLen * 8);
        EXPECT_FLOAT_EQ(c.preset.frameDurationSeconds(), 0.08f);
        EXPECT_EQ(c.variant.defaultConfiguration(), c.preset);
    }
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    EXPECT_EQ(ModelNames::Sortformer::bundle(SortformerConfig::balancedV2()), "v3/fp16/SortformerVuvoruLow_v2.mlmodelc");
}

// FIFO length, cache length and chunk mel frames have to agree, because they size the model's
// inputs. The update period and the prediction score threshold may differ.
TEST(SortformerConfig, compatibilityFollowsTheModelInputShapes) {
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));     // FIFO 40 vs 188
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));  // 112 vs 264 mel frames
    auto otherScores = SortformerConfig::fastV2();
    otherScores.spkcacheUpdatePeriod = 7;
    otherScores.predScoreThreshold = 0.4f;
    EXPECT_TRUE(otherScores.isCompatible(SortformerConfig::fastV2()));
    auto otherCache = SortformerConfig::fastV2();
    otherCache.spkcacheLen = 100;
    EXPECT_FALSE(otherCache.isCompatible(SortformerConfig::fastV2()));
}

// Kinds that take a detail append it to a fixed prefix; notInitialized and invalidAudioData take
// none.
TEST(SortformerError, describesEveryKindWithItsFixedText) {
    struct Case {
        SortformerError error;
        const char* description;
    };
    const std::vector<Case> cases = {
        {SortformerError::modelLoadFailed("x"), "Failed to load Sortformer model: x"},
        {SortformerError::preprocessorFailed("x"), "Preprocessor failed: x"},
        {SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out"),
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {SortformerError::invalidState("x"), "Invalid state: x"},
        {SortformerError::configurationError("x"), "Configuration error: x"},
        {SortformerError::insufficientChunkLength("x"), "Insufficient chunk length: x"},
        {SortformerError::insufficientPredsLength("x"), "Insufficient preds length: x"},
        {SortformerError::notInitialized(), "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), "Invalid audio data provided."},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.description);
    EXPECT_EQ(SortformerError::insufficientPredsLength("x").kind(), SortformerError::Kind::insufficientPredsLength);
}

// Embeddings have 512 values per frame. The buffers reserve more than their nominal length, 188 +
// 31 frames for the cache and 40 + 6 for the FIFO, so one update period or one chunk fits on top
// without reallocation.
TEST(SortformerStreamingState, startsEmptyWithZeroSilenceMeanAndCleansUpToNothing) {
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_FALSE(state.fifoPreds.has_value());
    EXPECT_GE(state.spkcache.capacity(), (188u + 31u) * 512u);
    EXPECT_GE(state.fifo.capacity(), (40u + 6u) * 512u);

    state.spkcache.assign(512, 1.0f);
    state.spkcacheLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.silenceFrameCount = 3;
    // cleanup() leaves the silence mean empty and not as 512 zeros, so the result differs from a
    // newly built state.
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_FALSE(state.fifoPreds.has_value());
    EXPECT_EQ(state.silenceFrameCount, 0);
}

// Frame counts are the number of values divided by numSpeakers: 24 / 4 = 6 and 28 / 4 = 7. Zero
// speakers must give 0 instead of a division by zero.
TEST(StreamingUpdateResult, countsWholeFramesAndNoneWithoutSpeakers) {
    StreamingUpdateResult result{std::vector<float>(24, 0.1f), std::vector<float>(28, 0.1f), 4};
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
    result.numSpeakers = 0;
    EXPECT_EQ(result.confirmedFrameCount(), 0);
    EXPECT_EQ(result.tentativeFrameCount(), 0);
}

// A chunk is cut when both its core and its right context are there. 48 * n + 56 has to fit into
// 1001 mel frames, which holds up to n = 19 (968) and leaves 33 frames uncut.
TEST(SortformerFeatureLoader, cutsTenSecondsIntoNineteenChunksWithFullRightContext) {
    const std::vector<float> audio(160000, 0.01f);
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    EXPECT_EQ(loader.featLength(), 1001);
    EXPECT_EQ(loader.numChunks(), 19);

    std::vector<SortformerFeatureLoader::Chunk> chunks;
    while (auto chunk = loader.next()) chunks.push_back(std::move(*chunk));
    ASSERT_EQ(chunks.size(), 19u);
    // The first chunk has no left context, so its length is 48 + 56 = 104. Later ones start 8
    // frames before their core and have 112; chunk 18 starts at 18 * 48 - 8 = 856.
    EXPECT_EQ(chunks[0].leftOffset, 0);
    EXPECT_EQ(chunks[0].chunkLength, 104);
    EXPECT_EQ(chunks[0].chunkFeatures.size(), 104u * 128u);
    EXPECT_EQ(chunks[1].leftOffset, 8);
    EXPECT_EQ(chunks[1].chunkLength, 112);
    for (const auto& chunk : chunks) EXPECT_EQ(chunk.rightOffset, 56);
    EXPECT_EQ(chunks[18].chunkLength, 112);  // frames 856 ..< 968
    EXPECT_FALSE(loader.next().has_value());
}

// One chunk needs 48 + 56 = 104 mel frames. 16367 samples give 103 and one sample more gives 104,
// so the test covers both sides of the limit.
TEST(SortformerFeatureLoader, yieldsNothingBeforeOneChunkAndItsRightContext) {
    for (std::size_t samples : {std::size_t{0}, std::size_t{16000}, std::size_t{16367}}) {
        const std::vector<float> audio(samples, 0.01f);
        SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
        EXPECT_FALSE(loader.next().has_value()) << samples;
    }
    const std::vector<float> audio(16368, 0.01f);  // exactly 104 mel frames
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    EXPECT_EQ(loader.numChunks(), 1);
    ASSERT_TRUE(loader.next().has_value());
    EXPECT_FALSE(loader.next().has_value());
}

}  // namespace
}  // namespace velora
