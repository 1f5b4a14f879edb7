/*
 * Checks the tensor and gate helpers around the models, none of which needs a loaded model. The
 * mel helpers build an encoder window from the previous chunk's last frames and the new chunk,
 * then cut the frames to keep for the next one. The step helpers copy single frames out of encoder
 * and decoder outputs. The voice gate counts quiet chunks in a row and moves the frame base for
 * each chunk it skips, so its calls depend on the order in which they are made.
 */
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dsp/RootMeanSquare.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using velora::StreamingNemotronMultilingualAsrManager;
using coreml::test::elements;
using coreml::test::makeArray;
using coreml::test::makeStridedArray;

// A [1, 2, frames] mel whose bin b, frame t holds base + 10 × b + t, laid out
// with padding between rows so only strided reads see the right values.
std::shared_ptr<coreml::MLMultiArray> buffersPaddedMel(std::int64_t frames, double base) {
    // Each row carries three unused elements at its end: with 5 frames, bin 1 starts at offset 8,
    // not 5. A copy that takes the data as dense picks up padding.
    auto array = makeStridedArray({1, 2, frames}, coreml::MLMultiArrayDataType::float32, {2 * (frames + 3), frames + 3, 1});
    for (std::int64_t b = 0; b < 2; ++b) {
        for (std::int64_t t = 0; t < frames; ++t) array->setValue({0, b, t}, base + 10.0 * double(b) + double(t));
    }
    return array;
}

TEST(StreamingNemotronMultilingualMelWindow, TheCacheLeadsTheChunkFillsFromPreEncodeAndTheRestIsZero) {
    // The window is one row of six per bin. With a 1-frame cache, bin 0 gets 101 in column 0, a
    // zero in column 1 because the cache is not moved up against the chunk, then the chunk from
    // column 2. Five chunk frames need columns 2 to 6, so the fifth is dropped.
    struct Case {
        const char* name;
        std::int64_t cacheFrames;  // 0: no cache
        std::int64_t chunkFrames;
        std::vector<double> window;
    };
    // F 2, total 6, pre 2; chunk c = 1 + 10b + t, cache k = 101 + 10b + t.
    const std::vector<Case> cases{
        {"no cache, 3 frames", 0, 3, {0, 0, 1, 2, 3, 0, 0, 0, 11, 12, 13, 0}},
        {"no cache, 5 frames", 0, 5, {0, 0, 1, 2, 3, 4, 0, 0, 11, 12, 13, 14}},
        {"1-frame cache", 1, 4, {101, 0, 1, 2, 3, 4, 111, 0, 11, 12, 13, 14}},
        {"2-frame cache", 2, 1, {101, 102, 1, 0, 0, 0, 111, 112, 11, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto cache = c.cacheFrames > 0 ? buffersPaddedMel(c.cacheFrames, 101) : nullptr;
        const auto window =
            StreamingNemotronMultilingualAsrManager::prependMelCachePure(cache, *buffersPaddedMel(c.chunkFrames, 1), 6, 2, 2);
        EXPECT_EQ(window->shape(), (std::vector<std::int64_t>{1, 2, 6})) << c.name;
        EXPECT_EQ(elements(*window), c.window) << c.name;
    }
}

TEST(StreamingNemotronMultilingualMelWindow, TheNextCacheIsTheChunksLastFrames) {
    const auto fromFive = StreamingNemotronMultilingualAsrManager::extractMelCachePure(*buffersPaddedMel(5, 1), 2, 2);
    EXPECT_EQ(fromFive->shape(), (std::vector<std::int64_t>{1, 2, 2}));
    // Frames 3 and 4 of five: 1 + 3 and 1 + 4 for bin 0, ten more for bin 1. A chunk shorter than
    // the cache, as below, gives a shorter cache and no padding.
    EXPECT_EQ(elements(*fromFive), (std::vector<double>{4, 5, 14, 15}));
    const auto fromOne = StreamingNemotronMultilingualAsrManager::extractMelCachePure(*buffersPaddedMel(1, 1), 2, 2);
    EXPECT_EQ(elements(*fromOne), (std::vector<double>{1, 11}));
}

TEST(StreamingNemotronMultilingualMelWindow, SizesThatDoNotFitNeverReachOutsideTheArrays) {
    // More bins asked than the sources have, a cache longer than the window,
    // and a pre-encode length beyond the window.
    const auto window = StreamingNemotronMultilingualAsrManager::prependMelCachePure(
        buffersPaddedMel(8, 101), *buffersPaddedMel(3, 1), 4, 3, 9);
    // Four columns and three bins: the cache's first four frames fill the window, the chunk would
    // start at column 9 and leaves nothing, and the third bin, which no source has, stays zero.
    EXPECT_EQ(elements(*window), (std::vector<double>{101, 102, 103, 104, 111, 112, 113, 114, 0, 0, 0, 0}));
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::prependMelCachePure(nullptr, *makeArray({2, 3}, {1, 2, 3, 4, 5, 6}),
                                                                              4, 2, 1),
                 velora::ASRError);
}

TEST(StreamingNemotronMultilingualStepTensors, StepsAreReadThroughStridesAndBoundsAreChecked) {
    // "encoded" [1, 2, 3] channel-major, padded.
    const auto encoded = buffersPaddedMel(3, 1);
    EXPECT_EQ(elements(*StreamingNemotronMultilingualAsrManager::extractEncoderStep(*encoded, 2)),
              (std::vector<double>{3, 13}));
    auto buffer = makeArray({1, 4, 1}, {9, 9, 9, 9});
    StreamingNemotronMultilingualAsrManager::fillEncoderStep(*buffer, *encoded, 1);
    // Only the two channels the source has are written; the 9s beyond them show that the rest of a
    // larger buffer is left alone.
    EXPECT_EQ(elements(*buffer), (std::vector<double>{2, 12, 9, 9}));

    // "encoder_proj" [1, N = 2, P = 3] time-major: row t.
    const auto projected = buffersPaddedMel(3, 1);
    const auto row = StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(*projected, 1);
    EXPECT_EQ(row->shape(), (std::vector<std::int64_t>{1, 1, 3}));
    // The same array read the other way round: what was bin 1 is now time step 1, so the whole row
    // 11, 12, 13 comes out.
    EXPECT_EQ(elements(*row), (std::vector<double>{11, 12, 13}));

    // "decoder_out" [1, H, U]: the first step only, also from Float16.
    const auto decoderOut = makeArray({1, 2, 2}, {1, 2, 3, 4}, coreml::MLMultiArrayDataType::float16);
    EXPECT_EQ(elements(*StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(*decoderOut)),
              (std::vector<double>{1, 3}));

    auto small = makeArray({1, 1, 1}, {0});
    // A buffer with room for one value cannot take two channels. The next three indices lie just
    // outside their ranges of 0 to 2 and 0 to 1.
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::fillEncoderStep(*small, *encoded, 0), velora::ASRError);
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::extractEncoderStep(*encoded, 3), velora::ASRError);
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(*projected, 2), velora::ASRError);
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::extractEncoderStep(*encoded, -1), velora::ASRError);
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(*makeArray({2, 2}, {1, 2, 3, 4})),
                 velora::ASRError);
}

TEST(StreamingNemotronMultilingualVoiceGate, QuietChunksAreSkippedAfterTheHangover) {
    StreamingNemotronMultilingualAsrManager recogniser;
    const std::vector<float> quiet(17920, 0.001f);
    const std::vector<float> loud(17920, 0.5f);
    struct Step {
        const std::vector<float>* chunk;
        bool skipped;
    };
    // With a hangover of 2 the first quiet chunk still passes and the run is skipped from the
    // second on. The loud chunk ends the run, so the last quiet one passes again.
    const std::vector<Step> steps{{&quiet, false}, {&quiet, true}, {&quiet, true}, {&loud, false}, {&quiet, false}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(recogniser.skipQuietChunk(*steps[i].chunk, 0.01f, 2), steps[i].skipped) << i;
    }
    EXPECT_EQ(recogniser.vadSkipCount(), 2);
    // Only skipped chunks move the base here: two chunks of 17920 samples at 1280 samples a frame
    // make 2 × 14.
    EXPECT_EQ(recogniser.absoluteFrameBase(), 28);

    // An empty chunk is quiet; a short skipped chunk moves the base by whole frames only.
    EXPECT_TRUE(recogniser.skipQuietChunk({}, 0.01f, 2));
    // The quiet run goes on from the steps above, so both calls skip. 17000 / 1280 is 13.28, which
    // counts as 13 frames, and the empty chunk adds none.
    EXPECT_TRUE(recogniser.skipQuietChunk(std::vector<float>(17000, 0.0f), 0.01f, 2));
    EXPECT_EQ(recogniser.absoluteFrameBase(), 28 + 13);
    // Off, and a level that is not a number counts as loud.
    EXPECT_FALSE(recogniser.skipQuietChunk(quiet, 0.0f, 1));
    const std::vector<float> broken(4, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(recogniser.skipQuietChunk(broken, 0.01f, 1));
    // With a hangover of 1 the very first quiet chunk after a loud one is skipped.
    EXPECT_TRUE(recogniser.skipQuietChunk(quiet, 0.01f, 1));
}

TEST(StreamingNemotronMultilingualVoiceGate, SwitchValuesOutsideTheirRangeTakeTheDefault) {
    // A threshold must lie strictly between 0 and 1; both ends fall back to 0, which turns the
    // gate off.
    const std::vector<std::pair<const char*, float>> thresholds{
        {nullptr, 0.0f}, {"0", 0.0f}, {"1", 0.0f}, {"-0.1", 0.0f}, {"x", 0.0f}, {"", 0.0f}, {"0.02", 0.02f}};
    for (const auto& [value, expected] : thresholds) {
        EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::vadRmsThresholdValue(value), expected)
            << (value ? value : "(unset)");
    }
    // The whole text must be a positive integer: a leading plus is read, trailing letters reject
    // the value.
    const std::vector<std::pair<const char*, std::int64_t>> hangovers{
        {nullptr, 2}, {"0", 2}, {"-3", 2}, {"x", 2}, {"", 2}, {"3x", 2}, {"+3", 3}, {"1", 1}};
    for (const auto& [value, expected] : hangovers) {
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadHangoverChunksValue(value), expected)
            << (value ? value : "(unset)");
    }
    // The square root of (9 + 16) / 4. Empty input gives 0, not a division by zero.
    EXPECT_FLOAT_EQ(platform::dsp::rootMeanSquare(std::vector<float>{3.0f, -4.0f, 0.0f, 0.0f}), 2.5f);
    EXPECT_EQ(platform::dsp::rootMeanSquare({}), 0.0f);
}

}  // namespace
