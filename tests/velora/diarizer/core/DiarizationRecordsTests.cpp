/*
 * Checks the plain records that diarization passes around: settings, speaker segments, stage
 * timings, chunk embeddings and errors. Timings derive their totals when built from stage values,
 * but decoding restores the totals found in the JSON. The JSON tests fix the key order and the
 * text of numbers, then break one key at a time to show that incomplete or mistyped input is
 * refused with a decoding error.
 */
#include "velora/diarizer/core/ChunkEmbedding.h"
#include "velora/diarizer/core/DiarizerConfig.h"
#include "velora/diarizer/core/DiarizerError.h"
#include "velora/diarizer/core/PipelineTimings.h"
#include "velora/diarizer/core/TimedSpeakerSegment.h"
#include "velora/shared/DecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace velora;

TEST(DiarizerConfigRecord, DefaultHoldsTheDeclaredValues) {
    const DiarizerConfig& config = DiarizerConfig::defaultConfig();
    EXPECT_EQ(config, DiarizerConfig{});
    EXPECT_FLOAT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_FLOAT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_FLOAT_EQ(config.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(config.chunkOverlap, 0.0f);
    // A single changed field has to make the records unequal; the others keep their declared
    // values here.
    EXPECT_NE(config, (DiarizerConfig{.numClusters = 3}));
}

TEST(TimedSpeakerSegmentRecord, EachSegmentGetsItsOwnIdAndAnUnclampedDuration) {
    const TimedSpeakerSegment first("A", {0.5f}, 2.0f, 3.5f, 0.9f);
    const TimedSpeakerSegment second("A", {0.5f}, 2.0f, 3.5f, 0.9f);
    // Both segments are built from equal arguments, so the id cannot be derived from the content.
    EXPECT_NE(first.id, second.id);
    EXPECT_FLOAT_EQ(first.durationSeconds(), 1.5f);
    // An end before the start gives a negative duration, so code that sums durations cannot assume
    // they are at least 0.
    const TimedSpeakerSegment reversed("B", {}, 4.0f, 3.0f, 0.0f);
    EXPECT_FLOAT_EQ(reversed.durationSeconds(), -1.0f);
}

TEST(PipelineTimingsRecord, ComputesTotalsPercentagesAndBottleneck) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    // Inference covers segmentation, embedding extraction and clustering: 3 + 4 + 5 = 12. The
    // processing total adds the other three stages: 1 + 2 + 6 more makes 21, the divisor for the
    // percentages.
    EXPECT_DOUBLE_EQ(timings.totalInferenceSeconds, 12);
    EXPECT_DOUBLE_EQ(timings.totalProcessingSeconds, 21);
    const auto percentages = timings.stagePercentages();
    ASSERT_EQ(percentages.size(), 6u);
    EXPECT_DOUBLE_EQ(percentages.at("Post Processing"), 6.0 / 21.0 * 100);
    EXPECT_DOUBLE_EQ(percentages.at("Model Compilation"), 1.0 / 21.0 * 100);
    EXPECT_DOUBLE_EQ(percentages.at("Embedding Extraction"), 4.0 / 21.0 * 100);
    EXPECT_EQ(timings.bottleneckStage(), "Post Processing");
}

TEST(PipelineTimingsRecord, BottleneckTiesGoToTheEarlierStage) {
    const struct {
        PipelineTimings timings;
        const char* bottleneck;
    } cases[] = {
        {PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation"},
        {PipelineTimings(0, 3, 1, 3, 0, 0), "Audio Loading"},
        {PipelineTimings(0, 0, 2, 1, 2, 2), "Segmentation"},
        {PipelineTimings(0, 0, 0, 0, 7, 0), "Speaker Clustering"},
        {PipelineTimings(-1, -2, -3, -1, -5, -6), "Model Compilation"},
    };
    for (const auto& item : cases) EXPECT_EQ(item.timings.bottleneckStage(), item.bottleneck);
}

TEST(PipelineTimingsRecord, NoPercentagesWithoutAPositiveTotal) {
    EXPECT_TRUE(PipelineTimings(0, 0, 0, 0, 0, 0).stagePercentages().empty());
    // The total is 1 - 2 = -1. Dividing by it would give a negative share for the stage that took
    // time.
    EXPECT_TRUE(PipelineTimings(1, -2, 0, 0, 0, 0).stagePercentages().empty());
    PipelineTimings notANumber;
    // The percentages read the stored total rather than adding the stages again, so overwriting it
    // is enough. NaN is not greater than 0 and falls under the same rule as a zero total.
    notANumber.totalProcessingSeconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(notANumber.stagePercentages().empty());
}

TEST(PipelineTimingsRecord, JsonKeepsFieldOrderAndStoredTotals) {
    // The ordered JSON type keeps keys as they were inserted; the default type sorts them by name,
    // which would hide a change in field order.
    const nlohmann::ordered_json encoded = PipelineTimings(1, 2, 3, 4, 5, 6.5);
    EXPECT_EQ(encoded.dump(),
              R"({"modelCompilationSeconds":1.0,"audioLoadingSeconds":2.0,"segmentationSeconds":3.0,)"
              R"("embeddingExtractionSeconds":4.0,"speakerClusteringSeconds":5.0,"postProcessingSeconds":6.5,)"
              R"("totalInferenceSeconds":12.0,"totalProcessingSeconds":21.5})");

    // Totals that disagree with the stages are kept as stored.
    const auto decoded = nlohmann::json::parse(
                             R"({"modelCompilationSeconds":1,"audioLoadingSeconds":2,"segmentationSeconds":3,)"
                             R"("embeddingExtractionSeconds":4,"speakerClusteringSeconds":5,"postProcessingSeconds":6,)"
                             R"("totalInferenceSeconds":100,"totalProcessingSeconds":200,"extra":true})")
                             .get<PipelineTimings>();
    EXPECT_DOUBLE_EQ(decoded.totalInferenceSeconds, 100);
    EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds, 200);
    EXPECT_DOUBLE_EQ(decoded.postProcessingSeconds, 6);
    // Encoding must write the stored totals as well, or this round trip would return 12 and 21.
    EXPECT_EQ(nlohmann::json(decoded).get<PipelineTimings>(), decoded);
}

TEST(PipelineTimingsRecord, DecodingNeedsEveryKeyAsANumber) {
    const nlohmann::json complete = PipelineTimings(1, 2, 3, 4, 5, 6);
    for (const char* key : {"modelCompilationSeconds", "totalInferenceSeconds", "totalProcessingSeconds"}) {
        nlohmann::json missing = complete;
        missing.erase(key);
        try {
            missing.get<PipelineTimings>();
            // Reached only if decoding did not throw; it ends the test at once.
            FAIL() << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
            // The error has to name the missing key, not merely report that something is absent.
            EXPECT_EQ(error.key(), key);
        }
        nlohmann::json wrongType = complete;
        // Text that looks like a number is not converted.
        wrongType[key] = "1";
        EXPECT_THROW(wrongType.get<PipelineTimings>(), DecodingError) << key;
    }
    EXPECT_THROW(nlohmann::json::array().get<PipelineTimings>(), DecodingError);
    PipelineTimings infinite(1, 0, 0, 0, 0, 0);
    // Setting the field after construction leaves the total at 1, so the encoder has to notice the
    // infinity in the stage itself. JSON has no infinity, and the library would otherwise write
    // null.
    infinite.audioLoadingSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)nlohmann::json(infinite), EncodingError);
}

ChunkEmbedding sampleEmbedding() {
    // The two indices differ, so swapping them would show up. The value 0.1f has no exact binary
    // form, which makes it a useful test of how floats are printed.
    return ChunkEmbedding{"Speaker 2", 7, 1, 70.0, 80.5, {0.1f, -0.25f, 3.0f}, {0.125, -2.0}};
}

TEST(ChunkEmbeddingRecord, JsonRoundTripsInFieldOrder) {
    const nlohmann::ordered_json encoded = sampleEmbedding();
    // The float 0.1f has to appear as 0.1. Widened to double without care, it would print as
    // 0.10000000149011612.
    EXPECT_EQ(encoded.dump(),
              R"({"speakerId":"Speaker 2","chunkIndex":7,"speakerIndex":1,"startTimeSeconds":70.0,)"
              R"("endTimeSeconds":80.5,"embedding256":[0.1,-0.25,3.0],"rho128":[0.125,-2.0]})");
    // Decoding the text must restore the same float bits, since the records are compared for
    // equality.
    EXPECT_EQ(nlohmann::json::parse(encoded.dump()).get<ChunkEmbedding>(), sampleEmbedding());
}

TEST(ChunkEmbeddingRecord, DecodingRefusesMissingOrMistypedKeys) {
    const nlohmann::json complete = sampleEmbedding();
    for (const char* key : {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds",
                            "embedding256", "rho128"}) {
        nlohmann::json missing = complete;
        missing.erase(key);
        EXPECT_THROW(missing.get<ChunkEmbedding>(), DecodingError) << key;
    }
    const struct {
        const char* key;
        nlohmann::json value;
    } wrong[] = {
        {"speakerId", 3},          {"chunkIndex", 1.5},      {"speakerIndex", "1"},
        {"embedding256", "none"},  {"embedding256", {1, "x"}}, {"rho128", {true}},
    };
    for (const auto& item : wrong) {
        nlohmann::json bad = complete;
        bad[item.key] = item.value;
        EXPECT_THROW(bad.get<ChunkEmbedding>(), DecodingError) << item.key;
    }
    // Lengths are not compared with 256 and 128.
    nlohmann::json shortArrays = complete;
    shortArrays["embedding256"] = nlohmann::json::array();
    EXPECT_TRUE(shortArrays.get<ChunkEmbedding>().embedding256.empty());
}

TEST(DiarizerErrorTexts, EveryKindDescribesItselfWithItsFixedText) {
    const struct {
        DiarizerError error;
        const char* text;
    } cases[] = {
        {DiarizerError::processingFailed("x"), "Processing failed: x"},
        {DiarizerError(DiarizerError::Kind::notInitialized), "Diarization system not initialized. Call initialize() first."},
        {DiarizerError(DiarizerError::Kind::modelDownloadFailed), "Failed to download required models."},
        {DiarizerError(DiarizerError::Kind::modelCompilationFailed), "Failed to compile CoreML models."},
        {DiarizerError(DiarizerError::Kind::embeddingExtractionFailed), "Failed to extract speaker embedding from audio."},
        {DiarizerError(DiarizerError::Kind::invalidAudioData), "Invalid audio data provided."},
        {DiarizerError(DiarizerError::Kind::memoryAllocationFailed), "Failed to allocate ANE-aligned memory."},
        {DiarizerError(DiarizerError::Kind::invalidArrayBounds), "Array bounds exceeded for zero-copy view."},
    };
    for (const auto& item : cases) EXPECT_STREQ(item.error.what(), item.text);
}

}  // namespace
