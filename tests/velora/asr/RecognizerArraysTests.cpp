/*
 * Checks the array helpers that sit between the recogniser and its models: filling small inputs,
 * copying one encoder frame into a reused step array, reading rank 3 outputs through arbitrary
 * strides, and looking outputs up by name. The tests write known values with setValue and read
 * them back through the helper or the raw data pointer, so a mistake in stride or element type
 * shows up as a wrong number.
 */
#include "velora/asr/RecognizerArrays.h"

#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(RecognizerArrays, Int32InputsHoldTheValueInEveryElement) {
    const struct {
        std::vector<std::int64_t> shape;
        std::int32_t value;
    } cases[] = {{{1}, 7}, {{1, 1}, -3}, {{2, 3}, 1}, {{1}, 2147483647}};
    // The largest int32 has no exact float form, so a fill that passed through float would not
    // give 2147483647 back.
    for (const auto& c : cases) {
        const auto array = velora::RecognizerArrays::int32Filled(c.shape, c.value);
        EXPECT_EQ(array->shape(), c.shape);
        EXPECT_EQ(array->dataType(), coreml::MLMultiArrayDataType::int32);
        for (std::int64_t i = 0; i < array->count(); ++i) EXPECT_EQ(array->data<std::int32_t>()[i], c.value);
    }
}

// Frame t of [1, channels, frames] is channel-strided; both storage types give
// the same float step, written into the array kept from the previous frame.
TEST(RecognizerArrays, EncoderFramesAreCopiedIntoOneKeptStep) {
    for (const auto type : {coreml::MLMultiArrayDataType::float32, coreml::MLMultiArrayDataType::float16}) {
        const auto encoded = coreml::MLMultiArray::make({1, 3, 2}, type);
        for (std::int64_t c = 0; c < 3; ++c) {
            // Each of the six elements gets its own value, so a swapped axis is visible: channel 2
            // of frame 1 holds 2 * 2.0 + 1 * 0.5 = 4.5. All of them are exact in half precision
            // too.
            for (std::int64_t t = 0; t < 2; ++t) encoded->setValue(std::vector<std::int64_t>{0, c, t}, c * 2.0 + t * 0.5);
        }
        std::shared_ptr<coreml::MLMultiArray> step;
        // The step pointer starts null, so this first call has to create the array. The raw
        // address is kept only for comparison; step remains the owner.
        const auto* first = velora::RecognizerArrays::encoderFrameInto(*encoded, 0, step).get();
        EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 3, 1}));
        EXPECT_EQ(std::vector<float>(step->data<float>(), step->data<float>() + 3), (std::vector<float>{0, 2, 4}));
        // The same address must come back for frame 1: the array is overwritten, not replaced, so
        // anything still holding it sees the new frame.
        EXPECT_EQ(velora::RecognizerArrays::encoderFrameInto(*encoded, 1, step).get(), first);
        EXPECT_EQ(std::vector<float>(step->data<float>(), step->data<float>() + 3), (std::vector<float>{0.5, 2.5, 4.5}));
    }
}

// A [1, 2, 3] output viewed through transposed strides (the frame axis
// outermost in memory): every element type reads back the value stored for
// (0, a, b), half floats exactly widened.
TEST(RecognizerArrays, Rank3ElementsAreReadThroughTheirStridesInEveryType) {
    // 65504 is the largest finite half float, so the widening is tested at the top of its range.
    const std::vector<double> fractions{0.5, -1.25, 2.0, 3.5, -4.0, 65504.0};  // memory order: frame-major
    // 40000 does not fit 16 signed bits, which rules out a read through a narrower integer.
    const std::vector<double> integers{1, -2, 3, 40000, -5, 6};
    for (const auto type : {coreml::MLMultiArrayDataType::float32, coreml::MLMultiArrayDataType::float16,
                            coreml::MLMultiArrayDataType::float64, coreml::MLMultiArrayDataType::int32}) {
        const auto& stored = type == coreml::MLMultiArrayDataType::int32 ? integers : fractions;
        const auto backing = coreml::MLMultiArray::make({6}, type);
        for (std::int64_t i = 0; i < 6; ++i) backing->setValue(i, stored[static_cast<std::size_t>(i)]);
        // With strides {6, 1, 2} element (0, a, b) lies at a + 2 * b, so (0, 1, 2) is stored[5] =
        // 65504. The view is built on the memory of backing, which therefore has to stay alive
        // while the view is read.
        const auto view = coreml::MLMultiArray::make(backing->dataPointer(), {1, 2, 3}, type, {6, 1, 2});
        for (std::int64_t a = 0; a < 2; ++a) {
            for (std::int64_t b = 0; b < 3; ++b) {
                const auto expected = static_cast<float>(stored[static_cast<std::size_t>(a + 2 * b)]);
                EXPECT_EQ(velora::RecognizerArrays::rank3ElementAt(*view, a, b), expected)
                    << coreml::dataTypeName(type) << " (" << a << ", " << b << ")";
            }
        }
        // The offset here is a position in memory and not an index in shape order, so 5 is the
        // last stored value.
        EXPECT_EQ(velora::RecognizerArrays::floatAtOffset(*view, 5), static_cast<float>(stored[5]));
    }
}

TEST(RecognizerArrays, OutputsBelowRankThreeAreRefusedByName) {
    const auto rankTwo = coreml::MLMultiArray::make({2, 3}, coreml::MLMultiArrayDataType::float32);
    std::string text;
    try {
        velora::RecognizerArrays::requireRank3(*rankTwo, "Encoder output \"encoded\"");
    } catch (const velora::ASRError& error) {
        text = error.what();
    }
    // If nothing was thrown, text is still empty and this comparison fails, so no separate check
    // for the exception is needed.
    EXPECT_EQ(text, "ASR processing failed: Encoder output \"encoded\" needs rank 3, got rank 2");
    EXPECT_NO_THROW(velora::RecognizerArrays::requireRank3(
        *coreml::MLMultiArray::make({1, 2, 3}, coreml::MLMultiArrayDataType::float16), "Chunk mel"));

    const auto zeros = velora::RecognizerArrays::float32Zeros({1, 4, 2});
    EXPECT_EQ(zeros->shape(), (std::vector<std::int64_t>{1, 4, 2}));
    EXPECT_EQ(zeros->dataType(), coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(std::vector<float>(zeros->data<float>(), zeros->data<float>() + 8), std::vector<float>(8, 0.0f));
}

TEST(RecognizerArrays, OutputsAreFoundByNameOrAreNull) {
    const auto logits = coreml::MLMultiArray::make({1, 2}, coreml::MLMultiArrayDataType::float32);
    const auto outputs = std::make_shared<coreml::MLDictionaryFeatureProvider>(
        std::map<std::string, coreml::MLFeatureValue>{{"logits", coreml::MLFeatureValue(logits)}});
    EXPECT_EQ(velora::RecognizerArrays::outputArray(*outputs, "logits"), logits);
    EXPECT_EQ(velora::RecognizerArrays::outputArray(*outputs, "h_out"), nullptr);
    const std::shared_ptr<coreml::MLFeatureProvider> shared = outputs;
    EXPECT_EQ(velora::RecognizerArrays::outputArray(shared, "logits"), logits);
    // A null provider is accepted and treated like a missing output, so callers may pass on a
    // result they do not have.
    EXPECT_EQ(velora::RecognizerArrays::outputArray(std::shared_ptr<coreml::MLFeatureProvider>(), "logits"), nullptr);
}

}  // namespace
