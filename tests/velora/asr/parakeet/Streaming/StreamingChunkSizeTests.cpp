/*
 * Pins the numbers of three streaming chunk settings and then checks the arithmetic that ties them
 * together. The literal table catches a changed value, and the relations catch a set of values
 * that no longer fit one another.
 */
#include "velora/asr/parakeet/Streaming/StreamingChunkSize.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using velora::StreamingChunkSize;

TEST(StreamingChunkSize, SettingsAndTheRelationsThatTieThem) {
    const struct {
        StreamingChunkSize size;
        std::int64_t chunkSamples, shiftSamples, melFrames, durationMs, validOutputLen, preCacheSize;
        // The names do not all give the chunk length: ms320 lasts 10080 ÷ 16 = 630 ms, and its
        // shift of 5120 samples is what makes 320 ms.
        const char* subdirectory;
        std::int64_t overlap, frameMs;
    } cases[] = {
        {StreamingChunkSize::ms160, 2560, 1280, 17, 160, 2, 16, "160ms", 1280, 40},
        {StreamingChunkSize::ms320, 10080, 5120, 64, 630, 4, 9, "320ms", 4960, 80},
        {StreamingChunkSize::ms1280, 20480, 20480, 129, 1280, 16, 16, "1280ms", 0, 80},
    };
    for (const auto& c : cases) {
        const StreamingChunkSize size = c.size;
        SCOPED_TRACE(c.subdirectory);
        EXPECT_EQ(size.chunkSamples(), c.chunkSamples);
        EXPECT_EQ(size.shiftSamples(), c.shiftSamples);
        EXPECT_EQ(size.melFrames(), c.melFrames);
        EXPECT_EQ(size.durationMs(), c.durationMs);
        EXPECT_EQ(size.validOutputLen(), c.validOutputLen);
        EXPECT_EQ(size.preCacheSize(), c.preCacheSize);
        EXPECT_EQ(size.modelSubdirectory(), c.subdirectory);

        // The relations a recogniser's timing rests on.
        EXPECT_EQ(size.melFrames(), size.chunkSamples() / 160 + 1);
        EXPECT_EQ(size.durationMs(), size.chunkSamples() / 16);
        EXPECT_EQ(size.chunkSamples() - size.shiftSamples(), c.overlap);
        // Time covered by one output frame: for ms160, 1280 × 1000 ÷ (2 × 16000) = 40 ms.
        const double frameMs = double(size.shiftSamples()) * 1000.0 / (double(size.validOutputLen()) * 16000.0);
        EXPECT_EQ(std::llround(frameMs), c.frameMs);
    }
}

}  // namespace
