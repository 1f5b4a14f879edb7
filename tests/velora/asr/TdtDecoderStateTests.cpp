/*
 * Checks the decoder state that is carried from one chunk to the next: two recurrent arrays, the
 * last token, a cached projection and a time jump. The arrays are held through shared pointers, so
 * the tests compare pointers to tell shared from separate storage and values to tell what was
 * copied.
 */
#include "velora/asr/parakeet/TdtDecoderState.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/coreml_models/ScriptedModel.h"

namespace velora {
namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Compares exactly, and is true for an array without elements, so the shape has to be checked
// separately.
bool allEqual(const MLMultiArray& array, double value) {
    for (int64_t i = 0; i < array.count(); ++i) {
        if (array.value(i) != value) return false;
    }
    return true;
}

TEST(TdtDecoderState, StartsZeroedWithNothingCarried) {
    for (int64_t layers : {int64_t{1}, int64_t{2}}) {
        TdtDecoderState state(layers);
        const std::vector<int64_t> shape{layers, 1, 640};
        EXPECT_EQ(state.hiddenState->shape(), shape);
        EXPECT_EQ(state.cellState->shape(), shape);
        EXPECT_EQ(state.hiddenState->dataType(), MLMultiArrayDataType::float32);
        // Compares the pointers: the two states need separate arrays, or writing one would change
        // the other.
        EXPECT_NE(state.hiddenState, state.cellState);
        EXPECT_TRUE(allEqual(*state.hiddenState, 0.0));
        EXPECT_TRUE(allEqual(*state.cellState, 0.0));
        EXPECT_EQ(state.lastToken, std::nullopt);
        EXPECT_EQ(state.predictorOutput, nullptr);
        EXPECT_EQ(state.timeJump, std::nullopt);
    }
    EXPECT_EQ(TdtDecoderState::make(2).hiddenState->shape(), (std::vector<int64_t>{2, 1, 640}));
}

TEST(TdtDecoderState, PlainCopiesShareArraysButDeepCopiesDoNot) {
    TdtDecoderState state(2);
    state.hiddenState->setValue(5, 1.5);
    // In a 2x1x640 array index 700 lies in the second layer (640 + 60), so together with index 5
    // above both layers are covered.
    state.cellState->setValue(700, -2.0);
    state.lastToken = 42;
    state.timeJump = -3;
    // Set to a real array so that the null found in the deep copy shows that the projection is
    // dropped and not merely absent.
    state.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);

    // An ordinary copy duplicates only the pointers, so a write through either state is seen by
    // both.
    TdtDecoderState shared = state;
    shared.hiddenState->setValue(0, 9.0);
    EXPECT_EQ(state.hiddenState->value(0), 9.0);

    TdtDecoderState copy = TdtDecoderState::deepCopy(state);
    EXPECT_EQ(copy.hiddenState->value(5), 1.5);
    EXPECT_EQ(copy.cellState->value(700), -2.0);
    EXPECT_EQ(copy.lastToken, 42);
    EXPECT_EQ(copy.timeJump, -3);
    EXPECT_EQ(copy.predictorOutput, nullptr);

    copy.hiddenState->setValue(5, 7.0);
    copy.cellState->setValue(700, 7.0);
    EXPECT_EQ(state.hiddenState->value(5), 1.5);
    EXPECT_EQ(state.cellState->value(700), -2.0);
}

TEST(TdtDecoderState, UpdateTakesOnlyTheOutputsPresent) {
    TdtDecoderState state(1);
    auto originalCell = state.cellState;
    auto newHidden = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
    coreml::MLDictionaryFeatureProvider outputs({{"h_out", coreml::MLFeatureValue(newHidden)}});
    // With no c_out among the outputs the cell array must stay the same object.
    state.update(outputs);
    EXPECT_EQ(state.hiddenState, newHidden);
    EXPECT_EQ(state.cellState, originalCell);

    auto newCell = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);
    // This time h_out is missing, so the hidden array taken in the first update has to remain.
    state.update(coreml::MLDictionaryFeatureProvider({{"c_out", coreml::MLFeatureValue(newCell)},
                                                      {"decoder", coreml::MLFeatureValue(newHidden)}}));
    EXPECT_EQ(state.cellState, newCell);
    EXPECT_EQ(state.hiddenState, newHidden);
}

}  // namespace
}  // namespace velora
