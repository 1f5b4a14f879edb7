/*
 * Tests the step that turns a segmentation model's class scores into per-frame activity for three
 * speaker slots. The score conversion is checked directly first, with the optimized and fallback
 * paths held to the same results. The window tests then go through getSegments: audio is fitted to
 * the chunk size, given to a scripted model, and the model's output array is read and converted.
 * The last tests cover outputs of the wrong shape or type and a model that throws.
 */
#include "velora/diarizer/segmentation/SegmentationProcessor.h"

#include "support/coreml_models/ScriptedModel.h"
#include "support/diarizer/ChunkedDiarizerModels.h"
#include "velora/diarizer/core/DiarizerError.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

namespace {

using velora::DiarizerError;
using velora::SegmentationProcessor;
using velora::SegmentTensor;

// A model whose "segments" output is the given array, remembering the audio it got.
std::shared_ptr<coreml::test::ScriptedModel> answering(std::shared_ptr<coreml::MLMultiArray> segments,
                                                       std::vector<float>* heard = nullptr) {
    coreml::MLModelDescription description;
    return std::make_shared<coreml::test::ScriptedModel>(
        description, [segments, heard](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const auto audio = inputs.featureValue("audio")->multiArrayValue();
            // The pointer is captured raw, so the caller's vector must outlive every prediction.
            // It is resized to the audio received, which lets a test check the exact length the
            // model was given.
            if (heard) {
                EXPECT_EQ(audio->shape().size(), 3u);
                heard->resize(static_cast<std::size_t>(audio->count()));
                for (std::int64_t i = 0; i < audio->count(); ++i) (*heard)[i] = static_cast<float>(audio->value(i));
            }
            // The same array is returned on every call, whatever the audio holds.
            return coreml::test::ScriptedModel::Outputs{{"segments", segments}};
        });
}

// Class 0 means nobody, 1 to 3 one slot alone, 4 slots 0 and 1, 5 slots 0 and 2, and 6 slots 1 and
// 2. The table has no class for all three slots, so a best score at index 7 or beyond yields
// silence.
TEST(SegmentationPowerset, EachFrameTakesTheSlotsOfItsBestClass) {
    // The NaN case also puts one at class 0. A search that started from that score and kept it
    // until something compared greater would never move on, because comparisons with NaN are
    // false; the expected winner is 0.3 at class 3.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<float> scores;
        std::vector<float> slots;
    } cases[] = {
        {"nobody", {0.9f, 0.1f, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {"first alone", {0, 0.9f, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {"second alone", {0, 0, 0.9f, 0, 0, 0, 0}, {0, 1, 0}},
        {"third alone", {0, 0, 0, 0.9f, 0, 0, 0}, {0, 0, 1}},
        {"first and second", {0, 0, 0, 0, 0.9f, 0, 0}, {1, 1, 0}},
        {"first and third", {0, 0, 0, 0, 0, 0.9f, 0}, {1, 0, 1}},
        {"second and third", {0, 0, 0, 0, 0, 0, 0.9f}, {0, 1, 1}},
        {"a tie goes to the lower class", {0.2f, 0.5f, 0.5f, 0, 0, 0, 0}, {1, 0, 0}},
        {"negative scores", {-3, -2, -1, -4, -5, -6, -7}, {0, 1, 0}},
        {"NaN never wins", {nan, 0.1f, nan, 0.3f, nan, 0, 0}, {0, 0, 1}},
        {"no scores", {}, {0, 0, 0}},
        {"a best class past the table", {0, 0, 0, 0, 0, 0, 0, 5}, {0, 0, 0}},
    };
    // One processor serves all the cases, whose frames hold 7, 0 or 8 scores, so a result must not
    // depend on the call before it.
    SegmentationProcessor processor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One batch holding a single frame.
        const SegmentTensor scores{{c.scores}};
        const SegmentTensor expected{{c.slots}};
        EXPECT_EQ(processor.powersetConversionOptimized(scores), expected);
        EXPECT_EQ(SegmentationProcessor::powersetConversionFallback(scores), expected);
    }
}

TEST(SegmentationPowerset, BothPathsAgreeOnRandomBatchesIncludingRaggedOnes) {
    // The fixed seed gives the same scores on each run, so a disagreement between the paths can be
    // reproduced.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> score(-1, 1);
    SegmentTensor scores(3, SegmentTensor::value_type(50, std::vector<float>(7)));
    for (auto& batch : scores) {
        for (auto& frame : batch) {
            for (float& value : frame) value = score(generator);
        }
    }
    scores[1].resize(20);  // shorter than batch 0: its missing frames stay silent
    scores[2][3][1] = scores[2][3][4];  // a tie
    SegmentationProcessor processor;
    const auto optimized = processor.powersetConversionOptimized(scores);
    EXPECT_EQ(optimized, SegmentationProcessor::powersetConversionFallback(scores));
    ASSERT_EQ(optimized.size(), 3u);
    // The output takes its frame count from batch 0, so batch 1 comes back with 50 frames although
    // only 20 went in; frame 30 is one of those filled in.
    ASSERT_EQ(optimized[1].size(), 50u);
    EXPECT_EQ(optimized[1][30], (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(processor.powersetConversionOptimized({}).empty());
}

TEST(SegmentationWindow, TheModelHearsExactlyChunkSizeSamplesZeroPadded) {
    // Only the shape matters here, since the test looks at the audio the model received and
    // ignores the slots.
    auto output = coreml::MLMultiArray::make({1, 4, 7}, coreml::MLMultiArrayDataType::float32);
    // Covers audio shorter than the chunk, equal to it, longer and empty. With 3 samples and a
    // chunk of 8, five zeros follow; with 12, the last four samples are cut off.
    const struct {
        std::size_t samples;
        std::size_t chunkSize;
    } cases[] = {{3, 8}, {8, 8}, {12, 8}, {0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<float> audio(c.samples);
        // Values start at 1 so that a real sample can't be mistaken for a padding zero.
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i + 1);
        std::vector<float> heard;
        SegmentationProcessor processor;
        processor.getSegments(audio, *answering(output, &heard), c.chunkSize);
        ASSERT_EQ(heard.size(), c.chunkSize);
        for (std::size_t i = 0; i < c.chunkSize; ++i) {
            EXPECT_EQ(heard[i], i < c.samples ? static_cast<float>(i + 1) : 0.0f) << i;
        }
    }
}

TEST(SegmentationWindow, AudioCodedClassesComeBackAsSlotsWithTheModelsOutputs) {
    std::vector<float> audio(160000);
    // The first two seconds carry class 1, slot 0 alone, and the next two carry class 5, slots 0
    // and 2. The rest stays silent.
    chunkedtest::speak(audio, 0, 2, 1, 1);
    chunkedtest::speak(audio, 2, 4, 5, 1);
    SegmentationProcessor processor;
    const auto result = processor.getSegments(audio, *chunkedtest::segmentationModel(), 160000);
    ASSERT_EQ(result.segments.size(), 1u);
    ASSERT_EQ(result.segments[0].size(), 589u);
    EXPECT_EQ(result.segments[0][0], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(result.segments[0][118], (std::vector<float>{1, 0, 0}));  // 118 × 270 = 31860, before 2 s
    // 119 × 270 = 32130, just past the 32000 samples that make 2 s at 16 kHz, so this is the first
    // frame of the second stretch. Frame 300 starts at sample 81000, after the speech ends at
    // 64000.
    EXPECT_EQ(result.segments[0][119], (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(result.segments[0][300], (std::vector<float>{0, 0, 0}));
    ASSERT_TRUE(result.featureProvider);
    // The model's own outputs are passed along with the slots, so a caller can still read the raw
    // scores.
    EXPECT_TRUE(result.featureProvider->featureValue("segments"));
}

TEST(SegmentationWindow, HalfAndDoublePrecisionOutputsGiveTheSameSlots) {
    std::vector<float> audio(160000);
    chunkedtest::speak(audio, 0, 2, 1, 1);
    chunkedtest::speak(audio, 2, 4, 5, 1);
    SegmentationProcessor processor;
    const auto single = processor.getSegments(audio, *chunkedtest::segmentationModel(), 160000).segments;
    ASSERT_EQ(single.size(), 1u);
    // Checks the Float32 reference itself first; without this, the comparisons below would also
    // pass if every precision gave the same wrong slots.
    ASSERT_EQ(single[0][119], (std::vector<float>{1, 0, 1}));
    for (const auto type : {coreml::MLMultiArrayDataType::float16, coreml::MLMultiArrayDataType::float64}) {
        const auto other = processor.getSegments(audio, *chunkedtest::segmentationModel({.outputType = type}), 160000);
        EXPECT_EQ(other.segments, single) << static_cast<int>(type);
    }
}

TEST(SegmentationWindow, PaddedOutputRowsAreReadThroughTheirStrides) {
    // Rows of 7 scores stored 16 apart, the padding filled with decoys.
    std::vector<float> storage(2 * 16, 9.0f);
    // Row 0 starts at index 0 and peaks at class 2, slot 1 alone; row 1 starts at index 16 and
    // peaks at class 6, slots 1 and 2. A reader that assumed packed rows would take row 1 from
    // indexes 7 to 13, find only 9s, and report silence because the tie goes to class 0.
    for (int k = 0; k < 7; ++k) {
        storage[k] = k == 2 ? 1.0f : 0.0f;
        storage[16 + k] = k == 6 ? 1.0f : 0.0f;
    }
    auto padded = coreml::MLMultiArray::make(storage.data(), {1, 2, 7}, coreml::MLMultiArrayDataType::float32,
                                             {32, 16, 1});
    SegmentationProcessor processor;
    const auto result = processor.getSegments(std::vector<float>(10), *answering(padded), 10);
    EXPECT_EQ(result.segments, (SegmentTensor{{{0, 1, 0}, {0, 1, 1}}}));
}

// Each output must be refused with an error naming the shape and type found, not converted into
// wrong slots. The shape needs exactly one batch, at least one frame and seven classes, and the
// type must be floating point.
TEST(SegmentationErrors, UnusableOutputsAreProcessingFailures) {
    const struct {
        const char* name;
        chunkedtest::SegmentationSwitches switches;
        std::string text;
    } cases[] = {
        {"no output", {.omitSegments = true}, "Processing failed: Missing segments output from segmentation model"},
        {"six classes", {.outputShape = {1, 589, 6}},
         "Processing failed: Segmentation output is [1, 589, 6] Float32, expected [1, frames, 7] Float16, Float32 or Double"},
        {"no batch", {.outputShape = {589, 7}},
         "Processing failed: Segmentation output is [589, 7] Float32, expected [1, frames, 7] Float16, Float32 or Double"},
        {"two batches", {.outputShape = {2, 589, 7}},
         "Processing failed: Segmentation output is [2, 589, 7] Float32, expected [1, frames, 7] Float16, Float32 or Double"},
        {"no frames", {.outputShape = {1, 0, 7}},
         "Processing failed: Segmentation output is [1, 0, 7] Float32, expected [1, frames, 7] Float16, Float32 or Double"},
        {"integers", {.outputType = coreml::MLMultiArrayDataType::int32},
         "Processing failed: Segmentation output is [1, 589, 7] Int32, expected [1, frames, 7] Float16, Float32 or Double"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentationProcessor processor;
        try {
            processor.getSegments(std::vector<float>(160000), *chunkedtest::segmentationModel(c.switches), 160000);
            // Reached only when getSegments returns normally, which would otherwise let the case
            // pass without checking anything.
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
            // The expected text is a std::string, so this compares characters and not pointers.
            EXPECT_EQ(error.what(), c.text);
        }
    }
}

// An exception thrown inside the prediction is expected as std::runtime_error, unlike the unusable
// outputs above, which become a DiarizerError.
TEST(SegmentationErrors, TheModelsOwnFailurePassesThroughUnchanged) {
    SegmentationProcessor processor;
    EXPECT_THROW(processor.getSegments(std::vector<float>(160000),
                                       *chunkedtest::segmentationModel({.fail = true}), 160000),
                 std::runtime_error);
}

}  // namespace
