/*
 * Tests the array builders, the rounding of predicted durations and the chain of seven model
 * stages, here replaced by scripted ones. Token ids and two style vectors enter at albert;
 * postAlbert yields durations, which are rounded to whole frames and passed to alignment, and
 * prosody, noise, vocoder and tail follow, with the tail's audio returned as samples. A chain test
 * sets up stages_.script(), runs the synthesizer on a loaded store, then reads back the inputs and
 * run counts that the stages recorded. Run counts carry over between runs within a test, which
 * matters where one test runs the chain twice.
 */
#include "RorudiVurChainFixture.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurArrays.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurSynthesizer.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace velora {
namespace {

using coreml::MLMultiArrayDataType;
using rorudivurchain::RorudiVurPreparedChainFixture;

// Both vectors have the required length of 128. Their values differ, so swapped styles would be
// noticed, and both are exact in half precision, so they compare equal after conversion.
const std::vector<float> synthStyleS(128, 0.5f);
const std::vector<float> synthStyleTimbre(128, -0.25f);

// --- Arrays ---------------------------------------------------------------

TEST(RorudiVurArraysTest, BuffersAreAlignedZeroedAndPaddedBehind) {
    // The same layout rules must hold for element sizes of two, four and eight bytes.
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32,
                      MLMultiArrayDataType::float64}) {
        const auto array = RorudiVurArrays::makeArray({2, 3}, type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        // Strides count elements, not bytes: in a [2, 3] array one row is 3 elements away from the
        // next.
        EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{3, 1}));
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        // Covers the data and the padding together; for float32 that is 6 * 4 = 24 data bytes plus
        // trailingBytes.
        const std::size_t total = 6 * array->elementSize() + RorudiVurArrays::trailingBytes;
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < total; ++i) nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u);
    }
}

TEST(RorudiVurArraysTest, FillsFromListsAndConvertsToHalf) {
    const auto ids = RorudiVurArrays::int32Array({1, 3}, {0, 7, -2});
    EXPECT_EQ(coreml::test::elements(*ids), (std::vector<double>{0, 7, -2}));
    // 65504 is the largest finite half value, so it must come through unchanged and not become
    // infinity.
    const auto half = RorudiVurArrays::float16Array({3}, {0.5f, -1.25f, 65504.0f});
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(coreml::test::elements(*half), (std::vector<double>{0.5, -1.25, 65504.0}));
    // 0.1f has no exact binary form, so this comparison is made between floats; against the double
    // 0.1 it would fail.
    const auto single = RorudiVurArrays::float32Array({1, 2}, {0.1f, 3.5f});
    EXPECT_EQ(RorudiVurArrays::readFloats(*single), (std::vector<float>{0.1f, 3.5f}));
}

// Both directions are refused: too few values would read past the source, too many would not fit
// the shape. An array used as the source is held to the same rule, here 4 elements against shapes
// of 5 and 3.
TEST(RorudiVurArraysTest, CountThatDiffersFromTheShapeThrowsInsteadOfOverreading) {
    EXPECT_THROW(RorudiVurArrays::int32Array({1, 4}, {1, 2, 3}), std::invalid_argument);
    EXPECT_THROW(RorudiVurArrays::float16Array({2, 2}, std::vector<float>{1, 2, 3, 4, 5}), std::invalid_argument);
    EXPECT_THROW(RorudiVurArrays::float32Array({3}, std::vector<float>{}), std::invalid_argument);
    const auto source = coreml::test::makeArray({2, 2}, {1, 2, 3, 4});
    EXPECT_THROW(RorudiVurArrays::float16Array({1, 5}, *source), std::invalid_argument);
    EXPECT_THROW(RorudiVurArrays::float32Array({1, 3}, *source), std::invalid_argument);
}

TEST(RorudiVurArraysTest, ContiguityPassesOverUnitAndEmptyExtents) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        bool contiguous;
    };
    // The stride of an extent of 1 is never stepped over, so its value does not matter: 4096, 99
    // and 7 all pass. Where an extent is larger, the stride must equal the number of elements
    // behind it. {2, 3} with {4, 1} leaves a gap of one element after a row, and {4} with {2}
    // skips every second element.
    const std::vector<Case> cases = {
        {{1, 128}, {128, 1}, true},  {{1, 128}, {1, 1}, true},    {{1, 128}, {4096, 1}, true},
        {{2, 3}, {3, 1}, true},      {{2, 3}, {1, 2}, false},     {{2, 3}, {4, 1}, false},
        {{2, 1, 3}, {3, 99, 1}, true}, {{3, 1}, {1, 7}, true},   {{4}, {2}, false},
    };
    for (const auto& c : cases) {
        const auto array = coreml::test::makeStridedArray(c.shape, MLMultiArrayDataType::float32, c.strides);
        EXPECT_EQ(RorudiVurArrays::isContiguous(*array), c.contiguous)
            << ::testing::PrintToString(c.shape) << " " << ::testing::PrintToString(c.strides);
    }
}

TEST(RorudiVurArraysTest, StridedSourcesAreReadAndCopiedInRowMajorOrder) {
    // A [2, 3] view over column-major storage: logical row-major order is 1..6.
    const auto strided = coreml::test::makeStridedArray({2, 3}, MLMultiArrayDataType::float32, {1, 2});
    // With strides {1, 2}, element [r, c] lies at offset r + 2c, so memory holds 1, 4, 2, 5, 3, 6.
    // Reading memory straight through would return that order instead of 1 to 6.
    for (std::int64_t i = 0; i < 6; ++i) strided->setValue(i, static_cast<double>(i + 1));
    EXPECT_EQ(RorudiVurArrays::readFloats(*strided), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const auto half = RorudiVurArrays::float16Array({2, 3}, *strided);
    EXPECT_EQ(coreml::test::elements(*half), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // The three halves lie at offsets 0, 2 and 4, so this read has to skip the gaps and widen the
    // type at once.
    const auto stridedHalf = coreml::test::makeStridedArray({3}, MLMultiArrayDataType::float16, {2});
    for (std::int64_t i = 0; i < 3; ++i) stridedHalf->setValue(i, 0.5 * static_cast<double>(i));
    EXPECT_EQ(RorudiVurArrays::readFloats(*stridedHalf), (std::vector<float>{0, 0.5f, 1}));
    // An extent of 0 means no elements; the result is an empty vector and not an error.
    EXPECT_TRUE(RorudiVurArrays::readFloats(*RorudiVurArrays::makeArray({0, 4}, MLMultiArrayDataType::float32)).empty());
}

TEST(RorudiVurArraysTest, CopiesConvertBetweenElementTypes) {
    // The source is {4} and the target {2, 2}: the element counts must agree, the shapes need not.
    // 40000 lies beyond the 16-bit signed range and must still arrive intact.
    const auto ints = coreml::test::makeArray({4}, {1, -2, 3, 40000}, MLMultiArrayDataType::int32);
    EXPECT_EQ(coreml::test::elements(*RorudiVurArrays::float32Array({2, 2}, *ints)),
              (std::vector<double>{1, -2, 3, 40000}));
    const auto half = coreml::test::makeArray({2}, {0.25, -8}, MLMultiArrayDataType::float16);
    const auto single = RorudiVurArrays::float32Array({1, 2}, *half);
    EXPECT_EQ(single->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(single->shape(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(coreml::test::elements(*single), (std::vector<double>{0.25, -8}));
    const auto doubles = coreml::test::makeArray({2}, {1.5, 2.5}, MLMultiArrayDataType::float64);
    EXPECT_EQ(coreml::test::elements(*RorudiVurArrays::float16Array({2}, *doubles)), (std::vector<double>{1.5, 2.5}));
}

// Every data and trailing byte of a buffer of `count` elements set to 0xAB.
void arraysScribble(coreml::MLMultiArray& array, std::int64_t count) {
    // The count must match the array's own element count, and the buffer must come from
    // RorudiVurArrays: the write extends trailingBytes past the data, which an ordinary buffer may
    // not have.
    std::memset(array.dataPointer(), 0xAB, static_cast<std::size_t>(count) * array.elementSize() +
                                               RorudiVurArrays::trailingBytes);
}

std::size_t arraysNonZeroTrailingBytes(const coreml::MLMultiArray& array, std::int64_t count) {
    // The pointer is to bytes, so the offset is scaled by the element size: 40000 floats put the
    // padding at byte 160000.
    const auto* behind = static_cast<const unsigned char*>(array.dataPointer()) + count * array.elementSize();
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < RorudiVurArrays::trailingBytes; ++i) nonZero += behind[i] != 0;
    return nonZero;
}

// A released block goes back to the pool and serves the next array of the same size. The test
// checks that reuse does take place and that nothing of the old content shows through.
TEST(RorudiVurArraysTest, PooledBuffersReuseTheBlockOfTheBufferBeforeWithTheirOwnContent) {
    constexpr std::int64_t count = 40000;  // 160 KB of floats: a block worth keeping
    // Values run from 0 to 24 in steps of 0.25, all exact in half precision, so the float16 cases
    // can be compared with the same float list.
    const std::vector<float> ramp = [] {
        std::vector<float> values(count);
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = 0.25f * static_cast<float>(i % 97);
        return values;
    }();
    // Built without a pool, so it does not affect the keptBytes() figures below.
    const auto rampHalf = RorudiVurArrays::float16Array({count}, ramp);
    struct Case {
        const char* name;
        std::function<std::shared_ptr<coreml::MLMultiArray>(const std::shared_ptr<TtsBufferPool>&)> make;
        std::vector<float> expected;
    };
    // The first builder must hand back zeros, so it has to clear a reused block; the other four
    // overwrite the data but must still clear the padding.
    const std::vector<Case> cases = {
        {"makeArray", [](const auto& pool) { return RorudiVurArrays::makeArray({1, count}, MLMultiArrayDataType::float32, pool); },
         std::vector<float>(count, 0.0f)},
        {"float32 from values", [&](const auto& pool) { return RorudiVurArrays::float32Array({1, count}, ramp, pool); }, ramp},
        {"float16 from values", [&](const auto& pool) { return RorudiVurArrays::float16Array({count}, ramp, pool); }, ramp},
        {"float32 from half", [&](const auto& pool) { return RorudiVurArrays::float32Array({count, 1}, *rampHalf, pool); }, ramp},
        {"float16 from half", [&](const auto& pool) { return RorudiVurArrays::float16Array({count}, *rampHalf, pool); }, ramp},
    };
    for (const auto& c : cases) {
        const auto pool = std::make_shared<TtsBufferPool>();
        auto first = c.make(pool);
        // Kept for comparing addresses after the array is gone; it is not read through.
        const void* data = first->dataPointer();
        // Fills the block with a non-zero pattern before release, because leftovers could not be
        // seen in a block that was still zero.
        arraysScribble(*first, count);
        // Dropping the last reference returns the block to the pool, which is why keptBytes()
        // rises above zero on the next line.
        first.reset();
        EXPECT_GT(pool->keptBytes(), 0u) << c.name;
        const auto second = c.make(pool);
        EXPECT_EQ(second->dataPointer(), data) << c.name;
        // Back to zero because the block is in use again, and the pool counts the memory it holds
        // idle.
        EXPECT_EQ(pool->keptBytes(), 0u) << c.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second->dataPointer()) % 64, 0u) << c.name;
        EXPECT_EQ(RorudiVurArrays::readFloats(*second), c.expected) << c.name;
        EXPECT_EQ(arraysNonZeroTrailingBytes(*second, count), 0u) << c.name;
    }
}

// --- Durations ------------------------------------------------------------

TEST(RorudiVurSynthesizerTest, DurationsRoundHalfAwayAndClampInDouble) {
    struct Case {
        float value;
        std::int32_t frames;
    };
    // Rounding comes first, then the clamp to 1..2000. 2.5 gives 3, where rounding to even would
    // give 2; 0.2 rounds to 0 and is raised to 1; 1999.5 rounds to 2000 and stays. 1e30 does not
    // fit an int32, so the clamp has to happen before the conversion to an integer.
    const std::vector<Case> cases = {{0.2f, 1}, {1.5f, 2}, {2.5f, 3}, {3000.0f, 2000}, {2.49f, 2},
                                     {-4.0f, 1}, {1e30f, 2000}, {-1e30f, 1}, {0.0f, 1}, {1999.5f, 2000}};
    for (const auto& c : cases) {
        EXPECT_EQ(RorudiVurSynthesizer::predictedDurations({c.value}), std::vector<std::int32_t>{c.frames}) << c.value;
    }
}

TEST(RorudiVurSynthesizerTest, NonFiniteDurationsAreRejected) {
    // The infinities are rejected too, although a clamp could have mapped them to 1 and 2000, so a
    // broken model output is not hidden as a plausible duration.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        try {
            // A valid value comes first, so the check has to look beyond the first element.
            RorudiVurSynthesizer::predictedDurations({1.0f, bad});
            ADD_FAILURE() << "no error for " << bad;
        } catch (const RorudiVurError& error) {
            EXPECT_EQ(error.kind(), RorudiVurError::Kind::nonFiniteModelOutput);
            EXPECT_EQ(error.text(), "postAlbert");
            EXPECT_EQ(error.detail(), "duration");
        }
    }
}

// --- The chain over scripted stages -----------------------------------------

class RorudiVurSynthesizerChainTest : public RorudiVurPreparedChainFixture {
protected:
    // Loads a store for this run and uses a speed of 1.25, a value that can be recognised when it
    // turns up among the postAlbert inputs.
    RorudiVurSynthesisResult run(const std::vector<std::int32_t>& ids = {0, 5, 6, 0}) {
        auto store = loadedStore();
        return RorudiVurSynthesizer::synthesize(ids, synthStyleS, synthStyleTimbre, 1.25f, *store);
    }
    // The error a run ends with (a RorudiVurError is expected).
    RorudiVurError runError() {
        auto store = loadedStore();
        try {
            RorudiVurSynthesizer::synthesize({0, 5, 6, 0}, synthStyleS, synthStyleTimbre, 1.0f, *store);
        } catch (const RorudiVurError& error) {
            return error;
        }
        // Reached when the synthesis succeeds. Throwing makes the calling test fail, since there
        // is no error object to return; exceptions of other types pass through unchanged.
        throw std::runtime_error("the chain did not fail");
    }
};

TEST_F(RorudiVurSynthesizerChainTest, FeedsEveryStageItsTypedBuffersAndReturnsTheTailAudio) {
    // These round to 1, 2, 3 and 3, which add up to the 9 acoustic frames expected below.
    stages_.script().durations = {0.2f, 1.5f, 2.5f, 3.0f};
    const auto result = run();

    EXPECT_EQ(result.samples, (std::vector<float>{0.25f, -0.5f, 0.75f}));
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 4);
    EXPECT_EQ(result.acousticFrames, 9);
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 5, 6, 0}));
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 2, 3, 3}));
    // The synthesizer receives ids and not text, so the text-related fields of the result stay
    // unset.
    EXPECT_FALSE(result.normalizedText.has_value());
    EXPECT_TRUE(result.phonemes.empty());
    EXPECT_FALSE(result.usedFastVocoder);

    const auto predDur = stages_.input(RorudiVurStage::alignment, "pred_dur");
    EXPECT_EQ(predDur.dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(predDur.shape, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(predDur.values, (std::vector<double>{1, 2, 3, 3}));
    // The mask holds a one for each of the four input ids.
    EXPECT_EQ(stages_.input(RorudiVurStage::albert, "attention_mask").values, (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(stages_.input(RorudiVurStage::postAlbert, "speed").values, (std::vector<double>{1.25}));
    EXPECT_EQ(stages_.input(RorudiVurStage::postAlbert, "bert_dur").shape, (std::vector<std::int64_t>{1, 4, 2}));
    // The last extent is the frame total of 9, while bert_dur above still has the token count of
    // 4: alignment is where the data changes from tokens to frames.
    EXPECT_EQ(stages_.input(RorudiVurStage::prosody, "en").shape, (std::vector<std::int64_t>{1, 2, 9}));

    // One prosody output feeds two stages in different types, float32 for noise and float16 for
    // vocoder. The scripted values are exact in both, so a plain equality check is enough.
    const auto f0ForNoise = stages_.input(RorudiVurStage::noise, "F0_curve");
    const auto f0ForVocoder = stages_.input(RorudiVurStage::vocoder, "F0_curve");
    EXPECT_EQ(f0ForNoise.dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(f0ForVocoder.dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(f0ForNoise.values, (std::vector<double>{100.5, 200.25, 0.125}));
    EXPECT_EQ(f0ForVocoder.values, f0ForNoise.values);
    EXPECT_EQ(stages_.input(RorudiVurStage::noise, "style_timbre").dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(stages_.input(RorudiVurStage::vocoder, "style_timbre").values, std::vector<double>(128, -0.25));
    EXPECT_EQ(stages_.input(RorudiVurStage::prosody, "style_s").values, std::vector<double>(128, 0.5));
    EXPECT_EQ(stages_.input(RorudiVurStage::tail, "x_pre").values, (std::vector<double>{1, 2}));
    // Whatever layout a stage produces, the next one must get tightly packed input; the most
    // recent prediction of each stage is checked for that.
    for (RorudiVurStage stage : RorudiVurStage::allCases()) {
        const auto predictions = stages_.model(stage).recordedPredictions();
        for (const auto& [name, input] : predictions.back().inputs) {
            EXPECT_EQ(input.strides, coreml::MLMultiArray::denseStrides(input.shape)) << name;
        }
    }
}

TEST_F(RorudiVurSynthesizerChainTest, AcousticFramesUpToTheCapPass) {
    // Rounded and clamped this gives 1000 + 998 + 1 + 1 = 2000, exactly the cap, so the run has to
    // pass. Both small values count as one frame.
    stages_.script().durations = {1000.0f, 997.6f, 0.1f, 0.0f};
    EXPECT_EQ(run().acousticFrames, 2000);
    // 998.5 rounds up to 999, so the sum is 1000 + 999 + 1 + 1 = 2001, one frame over the cap.
    stages_.script().durations = {1000.0f, 998.5f, 0.5f, 0.0f};
    const auto error = runError();
    EXPECT_EQ(error.kind(), RorudiVurError::Kind::acousticFramesExceedCap);
    EXPECT_STREQ(error.what(), "RorudiVur PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
    // The one run belongs to the accepted input before; the rejected one was stopped ahead of
    // alignment.
    EXPECT_EQ(stages_.runs(RorudiVurStage::alignment), 1);
}

TEST_F(RorudiVurSynthesizerChainTest, NonFiniteDurationStopsBeforeAlignment) {
    stages_.script().durations = {1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f};
    const auto error = runError();
    EXPECT_EQ(error.kind(), RorudiVurError::Kind::nonFiniteModelOutput);
    // The durations are checked on the way from postAlbert to alignment, so a NaN does not reach a
    // later stage.
    EXPECT_EQ(stages_.runs(RorudiVurStage::alignment), 0);
}

TEST_F(RorudiVurSynthesizerChainTest, CleanupDropsTheKeptBufferMemory) {
    auto store = loadedStore();
    // The returned array is dropped at once, so its block of at least 200000 bytes goes straight
    // to the store's pool.
    RorudiVurArrays::makeArray({1, 100000}, MLMultiArrayDataType::float16, store->bufferPool());
    EXPECT_GT(store->bufferPool()->keptBytes(), 0u);
    store->cleanup();
    EXPECT_EQ(store->bufferPool()->keptBytes(), 0u);
}

// One vector is too short by one and the other too long by one, so the length must be exactly 128.
// The message names the vector at fault, and albert has not run, which places the check before the
// chain.
TEST_F(RorudiVurSynthesizerChainTest, StyleVectorsOfTheWrongLengthRunNoStage) {
    auto store = loadedStore();
    const std::vector<float> shortStyle(127, 0.0f);
    try {
        RorudiVurSynthesizer::synthesize({0, 1, 0}, shortStyle, synthStyleTimbre, 1.0f, *store);
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_STREQ(error.what(), "RorudiVur voice pack is invalid: style_s must be length 128, got 127");
    }
    try {
        RorudiVurSynthesizer::synthesize({0, 1, 0}, synthStyleS, std::vector<float>(129, 0.0f), 1.0f, *store);
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_STREQ(error.what(), "RorudiVur voice pack is invalid: style_timbre must be length 128, got 129");
    }
    EXPECT_EQ(stages_.runs(RorudiVurStage::albert), 0);
}

// A model that is not loaded is noticed when its turn comes, not at the start: noise has already
// run by then, and tail has not.
TEST_F(RorudiVurSynthesizerChainTest, MissingVocoderFailsAfterFiveStages) {
    stages_.script().unloadedStages = {RorudiVurStage::vocoder};
    const auto error = runError();
    EXPECT_STREQ(error.what(), "RorudiVur model 'KokoroVocoder.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_EQ(stages_.runs(RorudiVurStage::noise), 1);
    EXPECT_EQ(stages_.runs(RorudiVurStage::tail), 0);
}

TEST_F(RorudiVurSynthesizerChainTest, MissingOutputNamesStageAndFeature) {
    struct Case {
        std::string output;
        std::string message;
    };
    // Pairs an output with the stage that should have produced it. The error must name that
    // producer, not the later stage that needed the value.
    const std::vector<Case> cases = {
        {"bert_dur",
         "RorudiVur stage 'albert' returned unexpected shape (expected MLMultiArray for 'bert_dur', got nil)."},
        {"t_en", "RorudiVur stage 'postAlbert' returned unexpected shape (expected MLMultiArray for 't_en', got nil)."},
        {"N", "RorudiVur stage 'prosody' returned unexpected shape (expected MLMultiArray for 'N', got nil)."},
        {"audio", "RorudiVur stage 'tail' returned unexpected shape (expected MLMultiArray for 'audio', got nil)."},
    };
    for (const auto& c : cases) {
        // Overwrites the previous row's setting, so one output is missing at a time.
        stages_.script().missingOutput = c.output;
        const auto error = runError();
        EXPECT_EQ(error.kind(), RorudiVurError::Kind::unexpectedOutputShape);
        EXPECT_STREQ(error.what(), c.message.c_str());
    }
}

// An exception from inside a stage is wrapped as predictionFailed with the stage name, the
// original stays reachable through underlying(), and the chain goes no further.
TEST_F(RorudiVurSynthesizerChainTest, FailingStageIsWrappedWithItsName) {
    stages_.script().throwingStage = RorudiVurStage::prosody;
    const auto error = runError();
    EXPECT_EQ(error.kind(), RorudiVurError::Kind::predictionFailed);
    EXPECT_STREQ(error.what(), "RorudiVur stage 'prosody' failed: scripted failure");
    EXPECT_EQ(error.text(), "prosody");
    EXPECT_TRUE(error.underlying());
    EXPECT_EQ(stages_.runs(RorudiVurStage::noise), 0);
}

TEST_F(RorudiVurSynthesizerChainTest, CancellationStopsTheChainAtTheNextCheck) {
    auto store = loadedStore();
    platform::dispatch::CancellationToken token;
    // Cancels while alignment is running. That stage still counts as run, and the chain stops
    // before prosody starts.
    stages_.script().onStage = [&](RorudiVurStage stage) {
        if (stage == RorudiVurStage::alignment) token.cancel();
    };
    // The scope makes the token visible to the code called below, since synthesize takes no token
    // argument. It must therefore exist before the call.
    platform::dispatch::CancellationScope scope(token);
    // Cancellation arrives under its own type and is not wrapped as a failed stage, so callers can
    // tell the two apart.
    EXPECT_THROW(RorudiVurSynthesizer::synthesize({0, 5, 0}, synthStyleS, synthStyleTimbre, 1.0f, *store),
                 platform::CancellationError);
    EXPECT_EQ(stages_.runs(RorudiVurStage::alignment), 1);
    EXPECT_EQ(stages_.runs(RorudiVurStage::prosody), 0);
}

TEST_F(RorudiVurSynthesizerChainTest, TimingsCoverTheSevenStages) {
    const auto result = run({0, 1, 0});
    // These three timings are not filled by the seven-stage chain and stay at zero.
    EXPECT_EQ(result.timings.nativeSource, 0);
    EXPECT_EQ(result.timings.decoder, 0);
    EXPECT_EQ(result.timings.generator, 0);
    // Scripted stages can finish faster than the clock can resolve, so zero is accepted here.
    EXPECT_GE(result.timings.albert, 0);
    EXPECT_GE(result.timings.tail, 0);
    for (RorudiVurStage stage : RorudiVurStage::allCases()) EXPECT_EQ(stages_.runs(stage), 1);
}

}  // namespace
}  // namespace velora
