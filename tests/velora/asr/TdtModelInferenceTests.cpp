/*
 * Checks two steps of the decoder against in-process models: laying a decoder projection out as a
 * [1, 640, 1] step, and running the joint network once to read its decision. The projection tests
 * hand plain arrays straight to the function. The joint tests build a JointFixture, queue a
 * JointStep or set a fault, call run, then examine the decision, the caller's buffers or the
 * failure text. An answer must be queued before run, because an empty script falls back to a blank
 * with duration class 1.
 */
#include "velora/asr/parakeet/TdtModelInference.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TdtTestModels.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/ANEMemoryUtils.h"

namespace velora {
namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using tdt_test::failureText;
using tdt_test::JointFault;
using tdt_test::JointStep;
using tdt_test::ScriptedJoint;

// Fills the array with the ramp 0, 0.5, 1.0 and so on in flat order. Multiples of one half are
// exact in float32, so the tests can compare with plain equality; index 639 holds 319.5.
std::shared_ptr<MLMultiArray> projection(std::vector<int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0.5 * static_cast<double>(i));
    return array;
}

TEST(NormalizeDecoderProjection, BothLayoutsGiveTheSameStep) {
    auto destination = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32);
    // Strides count elements, so hidden index i sits 16 * i floats from the start. A contiguous
    // copy of 640 floats would put most values in padding.
    ASSERT_EQ(destination->strides()[1], 16);  // padded rows: a strided write
    for (auto shape : {std::vector<int64_t>{1, 1, 640}, std::vector<int64_t>{1, 640, 1}}) {
        // The same destination serves both layouts. Since -1 is nowhere in the ramp, values left
        // by the first pass cannot make the second one succeed.
        resetData(*destination, -1.0);
        auto result = TdtModelInference::normalizeDecoderProjection(*projection(shape), destination);
        EXPECT_EQ(result, destination);
        for (int64_t i = 0; i < 640; ++i) ASSERT_EQ(destination->value(i), 0.5 * static_cast<double>(i));
    }
}

TEST(NormalizeDecoderProjection, MakesAnAlignedStepWhenNoneIsGiven) {
    auto result = TdtModelInference::normalizeDecoderProjection(*projection({1, 1, 640}));
    ASSERT_EQ(result->shape(), (std::vector<int64_t>{1, 640, 1}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result->dataPointer()) % 64, 0u);
    EXPECT_EQ(result->value(639), 0.5 * 639);
}

TEST(NormalizeDecoderProjection, RejectsMisshapenProjectionsAndDestinations) {
    // A valid destination shared by the first five cases, so that only the source can be at fault.
    // The last two cases turn this round; the final one has the right shape but float64 elements,
    // and still gets the shape message.
    auto step = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    struct Case { std::shared_ptr<MLMultiArray> source; std::shared_ptr<MLMultiArray> destination; std::string text; };
    const Case cases[] = {
        {projection({1, 640}), step, "Invalid decoder projection rank: [1, 640]"},
        {projection({2, 1, 640}), step, "Unsupported decoder batch dimension: 2"},
        {MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float16), step,
         "Unsupported decoder projection type: 65552"},
        {projection({1, 1, 320}), step, "Decoder projection hidden size mismatch: [1, 1, 320]"},
        {projection({1, 640, 2}), step, "Decoder projection time axis must be 1: [1, 640, 2]"},
        {projection({1, 640, 1}), MLMultiArray::make({1, 640, 2}, MLMultiArrayDataType::float32),
         "Prepared decoder step shape mismatch: 1x640x2"},
        {projection({1, 640, 1}), MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float64),
         "Prepared decoder step shape mismatch: 1x640x1"},
    };
    for (const Case& c : cases) {
        // If a bad input were accepted, failureText would return "no error" and the comparison
        // would fail.
        EXPECT_EQ(failureText([&] { TdtModelInference::normalizeDecoderProjection(*c.source, c.destination); }),
                  "ASR processing failed: " + c.text);
    }
}

// One joint step over a small encoder output, with the buffers a decode call uses.
struct JointFixture {
    // Must stay below 1000: the joint recovers the frame by dividing element 0 by 1000, and frame
    // f holds f * 1000 + h.
    static constexpr int64_t hidden = 32;
    EncoderFrameView view{tdt_test::makeEncoderOutput(6, hidden, tdt_test::EncoderLayout::timeByHidden), 6, hidden};
    std::shared_ptr<MLMultiArray> encoderStep =
        ANEMemoryUtils::createAlignedArray({1, hidden, 1}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> decoderStep =
        ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32);
    // Members initialise in declaration order, so both step buffers have to be declared above this
    // provider, which is built from them.
    ReusableJointInputProvider inputs{encoderStep, decoderStep};
    std::shared_ptr<MLMultiArray> tokenId = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> tokenProb = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> duration = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    ScriptedJoint joint{8192, hidden};
    TdtModelInference inference;

    // The raw pointer and stride describe the same encoderStep that inputs was built with, so the
    // frame copied through them is the one the model is given.
    TdtJointDecision run(const coreml::MLModel& model, int64_t frame, bool needsTopK) {
        return inference.runJointPrepared(view, frame, *decoderStep, model, *encoderStep, encoderStep->data<float>(),
                                          encoderStep->strides()[1], inputs, tokenId, tokenProb, duration, needsTopK);
    }
    TdtJointDecision run(int64_t frame, bool needsTopK) { return run(*joint.model, frame, needsTopK); }
};

TEST(RunJointPrepared, ReadsTheDecisionFromTheBoundBuffers) {
    JointFixture fixture;
    fixture.joint.script.push_back(JointStep{17, 0.75f, 3, std::vector<int>{17, 4}, std::vector<float>{2.0f, 1.0f}});
    TdtJointDecision decision = fixture.run(4, true);
    EXPECT_EQ(decision, (TdtJointDecision{17, 0.75f, 3, std::vector<int>{17, 4}, std::vector<float>{2.0f, 1.0f}}));
    // Frame 4 starts with 4000, and 4000 / 1000 gives 4. The next check covers the other 31
    // values, up to 4031.
    EXPECT_EQ(fixture.joint.calls.back().frame, 4);
    EXPECT_FALSE(fixture.joint.sawCorruptFrame);
    // The model wrote into the caller's buffers, not arrays of its own.
    EXPECT_EQ(*fixture.tokenId->data<int32_t>(), 17);
    EXPECT_EQ(*fixture.duration->data<int32_t>(), 3);
}

TEST(RunJointPrepared, ReadsTopKOnlyWhenAsked) {
    JointFixture fixture;
    fixture.joint.script.push_back(JointStep{17, 0.75f, 3, std::vector<int>{17}, std::vector<float>{2.0f}});
    // The model does supply top-K here, so the empty fields come from needsTopK being false.
    TdtJointDecision decision = fixture.run(0, false);
    EXPECT_EQ(decision.topKIds, std::nullopt);
    EXPECT_EQ(decision.topKLogits, std::nullopt);
    // The first run consumed its script entry, so this one answers next. The short constructor
    // leaves both top-K fields empty, which is accepted even when top-K is asked for; only half a
    // pair is an error.
    fixture.joint.script.push_back(JointStep{17, 0.75f, 3});
    decision = fixture.run(0, true);  // a model without top-K outputs
    EXPECT_EQ(decision.topKIds, std::nullopt);
}

TEST(RunJointPrepared, MalformedOutputsFailWithTheCheckThatCaughtThem) {
    struct Case { JointFault fault; bool ignoreBackings; JointStep step; std::string text; };
    // An empty step means token 0, probability 0.9 and duration class 1. The two malformed
    // token_id cases ignore the bindings so that the model's own array, with its wrong shape or
    // type, reaches the checks.
    const Case cases[] = {
        {JointFault::missingTokenId, false, {}, "Joint decision output missing token_id"},
        {JointFault::missingTokenProb, false, {}, "Joint decision output missing token_prob"},
        {JointFault::missingDuration, false, {}, "Joint decision output missing duration"},
        {JointFault::twoElementTokenId, true, {}, "Joint decision returned unexpected tensor shapes"},
        {JointFault::floatTokenId, true, {}, "Expected Int32 for token_id, got 65568"},
        {JointFault::none, false, JointStep{1, 0.5f, 1, std::vector<int>{1, 2}, std::nullopt},
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {JointFault::none, false, JointStep{1, 0.5f, 1, std::nullopt, std::vector<float>{1.0f}},
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {JointFault::none, false, JointStep{1, 0.5f, 1, std::vector<int>{1, 2, 3, 4, 5}, std::vector<float>(4, 0.f)},
         "Joint decision top-K length mismatch: 5 vs 4"},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps a fault or an unused script entry from leaking into
        // the next.
        JointFixture fixture;
        fixture.joint.fault = c.fault;
        fixture.joint.script.push_back(c.step);
        tdt_test::BackingIgnoringModel ignoring(fixture.joint.model);
        // The cast gives the conditional a common base type, as the wrapper and the scripted model
        // are sibling classes.
        const coreml::MLModel& model = c.ignoreBackings ? static_cast<const coreml::MLModel&>(ignoring)
                                                        : *fixture.joint.model;
        // Top-K is requested throughout, since the pair and length checks matter only then.
        EXPECT_EQ(failureText([&] { fixture.run(model, 1, true); }), "ASR processing failed: " + c.text);
    }
}

TEST(RunJointPrepared, ModelErrorsPassThroughUnchanged) {
    JointFixture fixture;
    fixture.joint.failWith = coreml::MLModelError(coreml::MLModelError::Kind::io, "device lost");
    // Caught by hand because failureText handles ASRError alone. Wrapping the model's error in an
    // ASRError would miss this handler and fail the test.
    try {
        fixture.run(0, false);
        FAIL() << "no error";
    } catch (const coreml::MLModelError& error) {
        EXPECT_EQ(error.kind(), coreml::MLModelError::Kind::io);
        EXPECT_STREQ(error.what(), "device lost");
    }
}

TEST(RunJointPrepared, FrameOutsideTheViewFailsBeforeTheModelRuns) {
    JointFixture fixture;
    // The view has six frames, 0 to 5, so 6 is the first index past the end.
    EXPECT_EQ(failureText([&] { fixture.run(6, false); }),
              "ASR processing failed: Encoder frame index out of range: 6");
    // A count of zero shows that the index was rejected before any prediction, not after one.
    EXPECT_EQ(fixture.joint.model->predictionCount(), 0);
}

}  // namespace
}  // namespace velora
