/*
 * Drives the embedding extractor with scripted filterbank, embedding and PLDA models, so the
 * expected vectors, batch splits and messages are known beforehand. A test usually builds a Stack,
 * turns frame ranges into a segmentation through slotWeights and segmentationOf, passes it in with
 * 16 kHz samples, and checks the returned records. What the records don't show is read from the
 * side: the weights the embedding model received, the PLDA call sizes and the captured timing
 * line. The embedding model also sees a warm-up run, so counts of its inputs start at one before
 * the first real mask.
 */
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"

#include "ScriptedEmbeddingModels.h"
#include "ScriptedPldaRho.h"
#include "ScriptedSegmentation.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/OfflineSegmentationProcessor.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace offlinetest;
using velora::ArrayAudioSampleSource;
using velora::OfflineDiarizationError;
using velora::OfflineDiarizerConfig;
using velora::OfflineEmbeddingExtractor;
using velora::PLDATransform;
using velora::SegmentationOutput;
using velora::TimedEmbedding;

// Mask frames in one 10 s window, so a frame lasts 10 / 589, about 0.017 s. Masks of this length
// also match the weights input of the scripted embedding model.
constexpr int kFrames = 589;

// Scripted models and a log sink around one extractor.
struct Stack {
    ScriptedFBank fbank;
    ScriptedEmbedding embedding;
    ScriptedPldaRho rho;
    std::shared_ptr<velora::CapturingLogSink> sink = std::make_shared<velora::CapturingLogSink>();
    // Must stay between sink and extractor. Members are built in this order and destroyed in
    // reverse, so the capture covers whatever the extractor logs from its constructor onwards.
    velora::ScopedLogSink scope{sink};
    OfflineEmbeddingExtractor extractor;

    // The extractor is initialised last because it takes the model handles out of the scripted
    // members above it.
    explicit Stack(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig(), ScriptedFBankOptions fbankOptions = {},
                   ScriptedEmbeddingOptions embeddingOptions = {})
        : fbank(fbankOptions), embedding(embeddingOptions), rho({.scale = 1.0}),
          extractor(fbank.model, embedding.model, PLDATransform(rho.model, {}), std::move(config)) {}

    // Returns the first timing line, or an empty string when none was logged, which lets a test
    // assert that no timings were written.
    std::string timings() const {
        for (const auto& line : sink->messages("OfflineEmbedding"))
            if (line.rfind("Embedding timings: ", 0) == 0) return line;
        return "";
    }
};

// One window's weights with each slot active over the given frame ranges.
std::vector<std::vector<float>> slotWeights(const std::vector<std::vector<std::pair<int, int>>>& slots, int frames = kFrames) {
    // Rows are frames and columns are the three slots. Ranges are half-open, so {0, 118} sets
    // exactly 118 frames, and a slot with no ranges stays at zero.
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
    for (std::size_t s = 0; s < slots.size(); ++s)
        for (auto [begin, end] : slots[s])
            for (int f = begin; f < end; ++f) weights[static_cast<std::size_t>(f)][s] = 1.0f;
    return weights;
}

// Wraps window masks as if a segmentation step had produced them. With the default step, window 1
// starts at 2 s and window 2 at 4 s.
SegmentationOutput segmentationOf(const std::vector<std::vector<std::vector<float>>>& windows, double step = 2.0,
                                  double frameDuration = 10.0 / kFrames) {
    SegmentationOutput output;
    output.speakerWeights = windows;
    output.numChunks = static_cast<int>(windows.size());
    // The frame count comes from the first window alone, so callers must pass windows of equal
    // length.
    output.numFrames = windows.empty() ? 0 : static_cast<int>(windows[0].size());
    output.numSpeakers = 3;
    for (std::size_t i = 0; i < windows.size(); ++i) output.chunkOffsets.push_back(step * static_cast<double>(i));
    output.frameDuration = frameDuration;
    return output;
}

// Test masks hold only 0 and 1, so the sum is the number of active frames and can be compared
// exactly.
float weightSum(const TimedEmbedding& record) {
    float sum = 0;
    for (float value : record.frameWeights) sum += value;
    return sum;
}

TEST(OfflineEmbeddingExtraction, OneFrameOfSilenceIsStretchedOverTheWholeWindow) {
    Stack stack;
    // One chunk with one frame and one slot; the single frame lasts 10 s and is fully active.
    SegmentationOutput segmentation{{{{0.0f}}}, {{{1.0f}}}, 1, 1, 1, {0.0}, 10.0};
    const auto records = stack.extractor.extractEmbeddings(std::vector<float>(160000, 0.0f), segmentation);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].startFrame, 0);
    // endFrame is inclusive while endTime is the end of that frame, so frame 0 alone gives 0 to (0
    // + 1) * 10 = 10 s.
    EXPECT_EQ(records[0].endFrame, 0);
    EXPECT_EQ(records[0].startTime, 0.0);
    EXPECT_EQ(records[0].endTime, 10.0);
    EXPECT_EQ(records[0].frameWeights, std::vector<float>{1.0f});
    EXPECT_EQ(records[0].embedding256.size(), 256u);
    EXPECT_EQ(records[0].rho128.size(), 128u);
    const auto seen = stack.embedding.weightsSeen();
    ASSERT_EQ(seen.size(), 2u);  // warm-up, then the window
    // The record keeps its one original weight, but the model needs 589, so the value is resampled
    // to that length.
    EXPECT_EQ(seen[1], std::vector<float>(kFrames, 1.0f));
}

TEST(OfflineEmbeddingExtraction, EmptyStreamGivesNothingAndNoTimings) {
    Stack stack;
    // The callback reports the end of the stream on its first call, so no chunk ever arrives.
    const auto records = stack.extractor.extractEmbeddings(ArrayAudioSampleSource(std::vector<float>(100)),
                                                           [] { return std::optional<velora::SegmentationChunk>(); });
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(stack.sink->contains("Embedding extractor produced no valid speaker masks"));
    EXPECT_EQ(stack.timings(), "");
}

TEST(OfflineEmbeddingExtraction, MaskRulesDecideWhichSlotsAreEmbedded) {
    // At 100 frames a mask lasts 1.70 s, which already exceeds the 1.0 s minimum, so a separate
    // frame limit between 100 and 118 rejects it. In the overlap rows, frames 100 to 300 are
    // shared: slot 0 keeps 100 clean frames and is dropped, slot 1 keeps 200. In the last row 3.0
    // s is about 177 frames; slot 0 has 150 clean ones and returns to its full 250, while slot 1
    // keeps its 289 clean ones.
    const struct {
        const char* name;
        std::vector<std::vector<std::pair<int, int>>> slots;
        bool excludeOverlap;
        double minSegment;
        std::vector<float> expectedSums;  // one per record, in slot order
    } cases[] = {
        {"100 frames are too few", {{{0, 100}}}, true, 1.0, {}},
        {"118 frames are enough", {{{0, 118}}}, true, 1.0, {118}},
        {"mostly overlapped speech is left out", {{{0, 300}}, {{100, 300}, {300, 500}}}, true, 1.0, {200}},
        {"overlap kept when not excluded", {{{0, 300}}, {{100, 300}, {300, 500}}}, false, 1.0, {300, 400}},
        {"short clean mask falls back to the full one", {{{0, 250}}, {{150, 250}, {300, 589}}}, true, 3.0, {250, 289}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.excludeOverlap = c.excludeOverlap;
        config.embedding.minSegmentDurationSeconds = c.minSegment;
        Stack stack(config);
        const auto records =
            stack.extractor.extractEmbeddings(std::vector<float>(160000, 0.0f), segmentationOf({slotWeights(c.slots)}));
        ASSERT_EQ(records.size(), c.expectedSums.size());
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(weightSum(records[i]), c.expectedSums[i]) << i;
    }
    // An empty slot 0 yields no record, and the survivor keeps its own index 1. Its times run from
    // the first to the last active frame, gap included: 10 to 299 is 290 frames, although only 211
    // are active.
    Stack stack;
    const auto records = stack.extractor.extractEmbeddings(std::vector<float>(160000, 0.0f),
                                                           segmentationOf({slotWeights({{}, {{10, 21}, {100, 300}}})}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].speakerIndex, 1);
    EXPECT_EQ(records[0].startFrame, 10);
    EXPECT_EQ(records[0].endFrame, 299);
    EXPECT_NEAR(records[0].endTime - records[0].startTime, 290 * 10.0 / kFrames, 1e-9);
}

TEST(OfflineEmbeddingExtraction, ToneVoicesGiveEachSlotItsOwnVoice) {
    // Speakers 2 and 5 take turns of 2.5 s over 19 s.
    std::vector<Turn> turns;
    // Gives eight turns, even ones for speaker 2 and odd ones for 5. The last would run to 20 s
    // and is cut at 19 s.
    for (int i = 0; i * 2.5 < 19.0; ++i) turns.push_back({i % 2 == 0 ? 2 : 5, i * 2.5, std::min(19.0, (i + 1) * 2.5)});
    const auto samples = toneRecording(turns, 19.0);
    // Ground truth for a moment in the recording. Turns are half-open, so a boundary belongs to
    // the later speaker, and a time outside the recording gives -1.
    const auto speakerAt = [&](double seconds) {
        for (const auto& turn : turns)
            if (seconds >= turn.start && seconds < turn.end) return turn.speaker;
        return -1;
    };
    ScriptedSegmentation segmentation;
    ArrayAudioSampleSource source(samples);
    const auto config = OfflineDiarizerConfig::defaultConfig();
    // Segmentation and extraction read the same source with the same config, so chunk offsets
    // refer to the same samples in both stages.
    const auto output = velora::OfflineSegmentationProcessor().process(source, *segmentation.model, config);
    Stack stack(config);
    const auto records = stack.extractor.extractEmbeddings(source, output);

    ASSERT_GE(records.size(), 10u);
    // The first window contains both speakers, so it must give two records before chunk 1 appears.
    EXPECT_EQ(records[0].chunkIndex, 0);
    EXPECT_EQ(records[1].chunkIndex, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        SCOPED_TRACE(testing::Message() << "chunk " << record.chunkIndex << " slot " << record.speakerIndex);
        // The order is strictly increasing by chunk and then by slot, which also rules out two
        // records for the same pair.
        if (i > 0) {
            const auto& before = records[i - 1];
            EXPECT_TRUE(before.chunkIndex < record.chunkIndex ||
                        (before.chunkIndex == record.chunkIndex && before.speakerIndex < record.speakerIndex));
        }
        // Looks 0.1 s, about six frames, past the start, because a start rounded to the frame grid
        // can fall just before the turn it belongs to.
        EXPECT_EQ(record.embedding256, ScriptedEmbedding::voice(speakerAt(record.startTime + 0.1)));
        ASSERT_EQ(record.rho128.size(), 128u);
        const int speaker = speakerAt(record.startTime + 0.1);
        EXPECT_NEAR(record.rho128[static_cast<std::size_t>(speaker)], 1.0 / std::sqrt(2.0), 1e-6);
    }
}

TEST(OfflineEmbeddingExtraction, BatchesFollowTheConfiguredSize) {
    // 0.1 s windows of 1600 samples, 40 windows each with one usable slot.
    auto config = OfflineDiarizerConfig::defaultConfig();
    // At 16 kHz, 0.1 s is 1600 samples, so the window length has to agree with the filterbank
    // input shape given to the Stack.
    config.segmentation.windowDurationSeconds = 0.1;
    Stack stack(config, {.inputShape = {1, 1, 1600}});
    std::vector<std::vector<std::vector<float>>> windows(40, slotWeights({{{0, 10}}}, 10));
    const auto records = stack.extractor.extractEmbeddings(std::vector<float>(40 * 1600, 0.5f),
                                                           segmentationOf(windows, 0.1, 0.01));
    ASSERT_EQ(records.size(), 40u);
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].chunkIndex, static_cast<int>(i));
    // The 40 windows split into batches of 32 and 8, so both stages report two.
    EXPECT_NE(stack.timings().find("batches(fbank=2, plda=2)"), std::string::npos) << stack.timings();
    EXPECT_EQ(stack.rho.calls(), (std::vector<std::int64_t>{1, 32, 1, 8}));  // a warm-up before each batch
}

TEST(OfflineEmbeddingExtraction, SimilarMasksReuseAnEmbeddingWithinOneFilterbankBatch) {
    // Both windows carry the same mask, so similarity is never the obstacle. With batch size 32
    // they share a batch and the second reuses the first result; with size 1 they are in different
    // batches and the model runs twice.
    const struct {
        const char* name;
        int batchSize;
        int modelRuns;  // after the warm-up
        std::string skipped;
    } cases[] = {
        {"same batch", 32, 1, ", skipped=1/2"},
        {"separate batches", 1, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.batchSize = c.batchSize;
        config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.95f);
        Stack stack(config);
        const auto window = slotWeights({{{0, 300}}});
        // 200000 samples are 12.5 s, enough to hold the second window, which spans 2 to 12 s.
        const auto records = stack.extractor.extractEmbeddings(std::vector<float>(200000, 0.0f),
                                                               segmentationOf({window, window}));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].embedding256, records[0].embedding256);
        // Subtracts the warm-up run, which is recorded along with the real ones.
        EXPECT_EQ(static_cast<int>(stack.embedding.weightsSeen().size()) - 1, c.modelRuns);
        const auto timings = stack.timings();
        EXPECT_EQ(timings.substr(timings.size() - c.skipped.size()), c.skipped);
    }
}

TEST(OfflineEmbeddingExtraction, ChunksOutsideTheRecordingOrWithoutGeometryAreHandled) {
    Stack stack;
    auto segmentation = segmentationOf({slotWeights({{{0, 300}}}), slotWeights({{{0, 300}}}), slotWeights({{{0, 300}}})});
    segmentation.chunkOffsets = {0.0, std::nan(""), 30.0};  // the second lands at 10 s, the third past the end
    // A zero frame duration makes the extractor derive it from the window length, 10 s over 589
    // frames.
    segmentation.frameDuration = 0;
    const auto records = stack.extractor.extractEmbeddings(std::vector<float>(200000, 0.0f), segmentation);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].chunkIndex, 1);
    EXPECT_DOUBLE_EQ(records[1].startTime, 10.0);
    // The end is about 15.09 s although the audio stops at 12.5 s: times follow the mask frames
    // and are not clamped to the recording.
    EXPECT_DOUBLE_EQ(records[1].endTime, 10.0 + 300 * 10.0 / kFrames);
}

TEST(OfflineEmbeddingExtraction, ModelFaultsEndTheCallWithTheirOwnText) {
    const auto run = [](ScriptedFBankOptions fbank, ScriptedEmbeddingOptions embedding) {
        // Built outside the try block, so a fault raised during construction would escape the
        // lambda instead of passing for an extraction error.
        Stack stack(OfflineDiarizerConfig::defaultConfig(), fbank, embedding);
        try {
            stack.extractor.extractEmbeddings(std::vector<float>(160000, 0.0f), segmentationOf({slotWeights({{{0, 300}}})}));
        } catch (const OfflineDiarizationError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(run({.omitOutput = true}, {}), "Processing failed: FBANK model missing fbank_features output at batch index 0");
    EXPECT_EQ(run({}, {.omitOutput = true}), "Processing failed: Embedding model missing embedding output");
    // A wrong vector length is reported as a configuration error, unlike a missing output, which
    // counts as a processing failure.
    EXPECT_EQ(run({}, {.dimension = 255}), "Invalid configuration: Expected 256-dim embeddings, got 255");
}

TEST(OfflineEmbeddingExtraction, SpanEmbeddingsTileTheSpanOverAWindow) {
    Stack stack;
    const auto samples = toneRecording({{1, 0.0, 2.0}, {6, 2.0, 2.5}, {1, 2.5, 12.0}}, 12.0);
    ArrayAudioSampleSource source(samples);
    // The 0.5 s span has 8000 samples and is repeated 20 times to fill the 160000-sample window.
    // Padding it with its surroundings would bring in voice 1.
    EXPECT_EQ(stack.extractor.embedSpan(source, 2.0, 2.5), ScriptedEmbedding::voice(6));
    // The tiled window has no padding to mask out, so the weights are all ones.
    EXPECT_EQ(stack.embedding.weightsSeen().back(), std::vector<float>(kFrames, 1.0f));
    try {
        stack.extractor.embedSpan(source, 2.0, 2.0);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: embedSpan: empty span [2.0s, 2.0s)");
    }
    // This span is not empty but starts after the 12 s recording ends, so there is nothing to
    // tile.
    EXPECT_THROW(stack.extractor.embedSpan(source, 13.0, 14.5), OfflineDiarizationError);
}

}  // namespace
