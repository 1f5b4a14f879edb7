// How a long recording is cut: layout, chunk starts, warm-up, speech end and
// the window of each chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ChunkTestSupport.h"
#include "velora/asr/parakeet/ASRError.h"

namespace velora {
namespace {

using chunk_test::frame;
using chunk_test::noisyAudio;
using chunk_test::processorOver;
using Decision = ChunkProcessor::ChunkStartDecision;

TEST(ChunkLayoutTest, LayoutFollowsContextVersionAndWarmup) {
    struct Case {
        bool melContext;
        std::optional<AsrModelVersion> version;
        int64_t warmupFrames;
        ChunkProcessor::Layout expected;
    };
    const Case cases[] = {
        {false, AsrModelVersion::ultra, 0, {239360, 207360, 0, 0}},
        {true, AsrModelVersion::ultra, 0, {238080, 206080, 1280, 0}},
        {false, AsrModelVersion::v3, 7, {239360, 207360, 0, 8960}},
        {true, AsrModelVersion::v3, 7, {238080, 206080, 1280, 0}},  // warm-up only without mel context
        {false, AsrModelVersion::v2, 7, {239360, 207360, 0, 0}},    // and only for the v3 family
        {false, std::nullopt, 7, {239360, 207360, 0, 0}},
    };
    for (const Case& c : cases) {
        const ChunkProcessor processor = processorOver(std::vector<float>(10), 2.0, c.warmupFrames);
        EXPECT_EQ(processor.chunkLayout(c.melContext, c.version), c.expected)
            << "melContext " << c.melContext << " warm-up " << c.warmupFrames;
    }
}

TEST(ChunkLayoutTest, OverlapIsCappedAtHalfAChunkAndRoundedToFrames) {
    EXPECT_EQ(processorOver({}, 2.0).overlapSamples(239360), 32000);
    EXPECT_EQ(processorOver({}, 0.0).overlapSamples(239360), 0);
    EXPECT_EQ(processorOver({}, 0.1).overlapSamples(239360), 1280);  // 1600 samples, whole frames
    EXPECT_EQ(processorOver({}, 1000.0).overlapSamples(239360), 119040);  // half a chunk, whole frames
    EXPECT_EQ(processorOver({}, 0.0).chunkLayout(false, AsrModelVersion::ultra).strideSamples, 239360);
}

TEST(ChunkLayoutTest, UnusableOverlapIsRefusedWhenBuilt) {
    for (double overlap : {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        try {
            processorOver({}, overlap);
            ADD_FAILURE() << "accepted overlap " << overlap;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_TRUE(error.message().starts_with("Invalid chunk overlap: ")) << error.what();
        }
    }
}

TEST(ChunkLayoutTest, RegularStartsStepByTheStrideBelowTheEnd) {
    EXPECT_EQ(processorOver(std::vector<float>(240001)).regularChunkStarts(207360),
              (std::vector<Decision>{{0, false}, {207360, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(414720)).regularChunkStarts(207360),
              (std::vector<Decision>{{0, false}, {207360, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(414721)).regularChunkStarts(207360),
              (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(1000)).regularChunkStarts(207360), (std::vector<Decision>{{0, false}}));
}

std::vector<float> softened(std::vector<float> audio, int64_t firstFrame, int64_t lastFrame, float gain) {
    for (int64_t i = firstFrame * frame; i < (lastFrame + 1) * frame; ++i) audio[size_t(i)] *= gain;
    return audio;
}

TEST(ChunkLayoutTest, SilenceAlignedStartMovesIntoTheQuietestBoundaryNearTheGridPoint) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        int64_t expectedStart;
    };
    const Case cases[] = {
        // Frames 170 and 171 silent: the boundary between them has no energy.
        {"silence after the grid point", noisyAudio(240001, {{170, 171}}), 171 * frame},
        {"silence before the grid point", noisyAudio(240001, {{140, 141}}), 141 * frame},
        // Silence past the latest start that keeps 7680 shared samples is out of reach.
        {"silence out of reach", noisyAudio(240001, {{185, 186}}), 207360},
        {"no silence: the grid point", noisyAudio(240001), 207360},
        // All zeros: every energy is 0 and the earliest candidate of the wide search wins.
        {"digital silence", std::vector<float>(240001), (162 - 50) * frame},
        // A softer stretch near the grid: not quiet enough for the wide
        // search, quiet enough for the narrow one.
        {"narrow search", softened(noisyAudio(240001), 163, 164, 0.4f), 164 * frame},
    };
    for (const Case& c : cases) {
        const auto starts = processorOver(c.audio).silenceAlignedChunkStarts(239360, 207360, false);
        ASSERT_EQ(starts.size(), 2u) << c.name;
        EXPECT_EQ(starts[0], (Decision{0, false})) << c.name;
        EXPECT_EQ(starts[1], (Decision{c.expectedStart, false})) << c.name;
        EXPECT_LE(starts[1].start, 231680) << c.name;
    }
}

TEST(ChunkLayoutTest, SilenceAlignedStartsKeepNeighboursOverlapping) {
    // Irregular pauses over three minutes of speech.
    const auto speech = content_coded::makeScriptedSpeech(180 * 16000, 3);
    const ChunkProcessor processor = processorOver(speech.samples);
    const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_EQ(starts.size(), processor.regularChunkStarts(207360).size());
    for (size_t i = 1; i < starts.size(); ++i) {
        const int64_t step = starts[i].start - starts[i - 1].start;
        EXPECT_GE(step, 1280) << i;
        EXPECT_LE(step, 239360 - 7680) << i;
        EXPECT_EQ(starts[i].start % frame, 0) << i;
    }
}

TEST(ChunkLayoutTest, StartsWorkedOutOneAtATimeMatchTheList) {
    // Pauses, a warm-up prefix and a recording shorter than a stride: each
    // start from its predecessor is the list's, and there is none past the list.
    struct Case {
        const char* name;
        std::vector<float> audio;
        int64_t warmupFrames;
    };
    const Case cases[] = {
        {"speech", content_coded::makeScriptedSpeech(180 * 16000, 5).samples, 0},
        {"speech with warm-up", content_coded::makeScriptedSpeech(180 * 16000, 9).samples, 7},
        {"silence", std::vector<float>(700000, 0.0f), 0},
        {"short", noisyAudio(100000), 0},
    };
    for (const Case& c : cases) {
        const ChunkProcessor processor = processorOver(c.audio, 2.0, c.warmupFrames);
        const bool warmup = c.warmupFrames > 0;
        const auto starts = processor.silenceAlignedChunkStarts(239360, 207360, warmup);
        for (size_t i = 0; i < starts.size(); ++i) {
            const int64_t previous = i == 0 ? 0 : starts[i - 1].start;
            EXPECT_EQ(processor.silenceAlignedStart(int64_t(i), previous, 239360, 207360, warmup), starts[i])
                << c.name << " start " << i;
        }
        EXPECT_EQ(processor.silenceAlignedStart(int64_t(starts.size()), starts.back().start, 239360, 207360, warmup),
                  std::nullopt)
            << c.name;
    }
}

TEST(ChunkLayoutTest, WarmupPrefixNeedsSpeechRightAfterAQuietStart) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        Decision expected;
    };
    const Case cases[] = {
        // Speech resumes one frame after the quiet boundary.
        {"short pause", noisyAudio(480000, {{168, 169}}), {169 * frame, true}},
        // Three silent frames after the start: more than 0.2 s without speech.
        {"long pause", noisyAudio(480000, {{168, 171}}), {169 * frame, false}},
        // Quiet before the grid point with speech at the grid point and at the
        // chunk's far end: the grid point wins, without a warm-up.
        {"speech at both ends", noisyAudio(480000, {{150, 151}}), {207360, false}},
    };
    for (const Case& c : cases) {
        const auto starts = processorOver(c.audio).silenceAlignedChunkStarts(239360, 207360, true);
        ASSERT_GE(starts.size(), 2u) << c.name;
        EXPECT_EQ(starts[1], c.expected) << c.name;
    }
}

TEST(ChunkLayoutTest, WarmupCheckLooksAtMostTwoTenthsOfASecondAhead) {
    const ChunkProcessor quietTail = processorOver(noisyAudio(20 * frame, {{10, 19}}));
    EXPECT_FALSE(quietTail.shouldUseWarmupPrefix(10 * frame));                  // 3200 quiet samples, then more
    EXPECT_TRUE(quietTail.shouldUseWarmupPrefix(20 * frame - 3199));            // the end comes first
    EXPECT_TRUE(quietTail.shouldUseWarmupPrefix(9 * frame));                    // speech at the start
    const ChunkProcessor speechSoon = processorOver(noisyAudio(20 * frame, {{10, 11}}));
    EXPECT_TRUE(speechSoon.shouldUseWarmupPrefix(10 * frame));                  // speech after 2560 samples
}

TEST(ChunkLayoutTest, SpeechEndIsTheEndOfTheLastAudibleFrame) {
    // 10 s of speech, then 3 s of digital silence.
    std::vector<float> audio = noisyAudio(13 * 16000);
    std::fill(audio.begin() + 160000, audio.end(), 0.0f);
    // Frames are counted back from the end: the last audible one ends within a
    // frame after the silence begins.
    EXPECT_EQ(processorOver(audio).speechEndSamples(), 208000 - 37 * frame);
    EXPECT_EQ(processorOver(std::vector<float>(50000)).speechEndSamples(), 50000);
    EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
    EXPECT_EQ(processorOver(noisyAudio(50000)).speechEndSamples(), 50000);
    // A hum below 0.0005 RMS counts as silence.
    std::vector<float> hum = noisyAudio(40 * frame);
    std::fill(hum.begin() + 30 * frame, hum.end(), 0.0004f);
    EXPECT_EQ(processorOver(hum).speechEndSamples(), 30 * frame);
}

TEST(ChunkLayoutTest, ChunkWindowsOfARecordingThatEndsInSpeech) {
    const ChunkProcessor processor = processorOver(noisyAudio(240001));
    const auto layout = processor.chunkLayout(false, AsrModelVersion::ultra);
    const auto first = processor.chunkWindow(0, {0, false}, layout, 240001, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->readStart, 0);
    EXPECT_EQ(first->readEnd, 239360);
    EXPECT_FALSE(first->isLastChunk);
    // The last chunk starts at its grid point and fills its window with audio
    // the first chunk covered.
    const auto second = processor.chunkWindow(1, {207360, false}, layout, 240001, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->prefixSamples, 206080);
    EXPECT_EQ(second->readStart, 1280);
    EXPECT_EQ(second->readEnd, 240001);
    EXPECT_EQ(second->timestampStart, 1280);
    EXPECT_EQ(second->emitAfterFrame, 162);
    EXPECT_TRUE(second->isLastChunk);
    // Without trimming there is no back-fill.
    const auto plain = processor.chunkWindow(1, {207360, false}, layout, 240001, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->readStart, 207360);
    EXPECT_EQ(plain->timestampStart, 207360);
    EXPECT_FALSE(plain->emitAfterFrame);
    EXPECT_TRUE(plain->isLastChunk);
}

TEST(ChunkLayoutTest, ChunkWindowReadsContextOrWarmupBeforeItsStart) {
    const ChunkProcessor processor = processorOver(noisyAudio(1000000), 2.0, 7);
    const auto withContext = processor.chunkWindow(1, {206080, false}, processor.chunkLayout(true, AsrModelVersion::v2),
                                                   1000000, false);
    ASSERT_TRUE(withContext);
    EXPECT_EQ(withContext->contextSamples, 1280);
    EXPECT_EQ(withContext->readStart, 206080 - 1280);
    EXPECT_EQ(withContext->timestampStart, 206080);
    EXPECT_EQ(withContext->readEnd, 206080 + 238080);

    const auto warm = processor.chunkWindow(1, {216320, true}, processor.chunkLayout(false, AsrModelVersion::ultra),
                                            1000000, true);
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->prefixSamples, 8960);
    EXPECT_EQ(warm->contextSamples, 0);
    EXPECT_EQ(warm->readStart, 216320 - 8960);
    EXPECT_EQ(warm->readEnd, 216320 - 8960 + 239360);
    EXPECT_EQ(warm->timestampStart, 216320 - 8960);
    EXPECT_EQ(warm->emitAfterFrame, 216320 / frame);
    // The first chunk never takes a warm-up.
    EXPECT_EQ(processor.chunkWindow(0, {0, true}, processor.chunkLayout(false, AsrModelVersion::ultra), 1000000, true)
                  ->prefixSamples,
              0);
}

TEST(ChunkLayoutTest, FinalWindowEndingInSilenceIsStillTheLastChunk) {
    // Speech ends at 950000 of 1000000 samples. The final chunk back-fills
    // with audio the previous chunk covered so the model sees a full window;
    // it ends before the recording does, yet must flush the decoder.
    const ChunkProcessor processor = processorOver(std::vector<float>(1000000));
    const auto layout = processor.chunkLayout(false, AsrModelVersion::ultra);
    const auto window = processor.chunkWindow(4, {900000, false}, layout, 950000, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->prefixSamples, 147 * frame);
    EXPECT_EQ(window->nominalEnd, 951200);
    EXPECT_EQ(window->readStart, 900000 - 147 * frame);
    EXPECT_EQ(window->readEnd, 950000);
    EXPECT_EQ(window->timestampStart, 900000 - 147 * frame);
    EXPECT_EQ(window->emitAfterFrame, 900000 / frame);
    EXPECT_TRUE(window->isLastChunk);
}

TEST(ChunkLayoutTest, NoWindowStartsAtOrPastTheSpeechEnd) {
    const ChunkProcessor processor = processorOver(std::vector<float>(1000000));
    const auto layout = processor.chunkLayout(false, AsrModelVersion::ultra);
    EXPECT_FALSE(processor.chunkWindow(4, {960000, false}, layout, 950000, true));
    EXPECT_FALSE(processor.chunkWindow(4, {1000000, false}, layout, 1000000, false));
    // Without trimming the speech end is not consulted.
    EXPECT_TRUE(processor.chunkWindow(4, {960000, false}, layout, 950000, false));
}

}  // namespace
}  // namespace velora
