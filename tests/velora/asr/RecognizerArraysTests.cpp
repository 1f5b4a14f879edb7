#include "velora/asr/RecognizerArrays.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RecognizerArrays, Int32InputsHoldTheValueInEveryElement) {
    const struct {
        std::vector<std::int64_t> shape;
        std::int32_t value;
    } cases[] = {{{1}, 7}, {{1, 1}, -3}, {{2, 3}, 1}, {{1}, 2147483647}};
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
            for (std::int64_t t = 0; t < 2; ++t) encoded->setValue(std::vector<std::int64_t>{0, c, t}, c * 2.0 + t * 0.5);
        }
        std::shared_ptr<coreml::MLMultiArray> step;
        const auto* first = velora::RecognizerArrays::encoderFrameInto(*encoded, 0, step).get();
        EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 3, 1}));
        EXPECT_EQ(std::vector<float>(step->data<float>(), step->data<float>() + 3), (std::vector<float>{0, 2, 4}));
        EXPECT_EQ(velora::RecognizerArrays::encoderFrameInto(*encoded, 1, step).get(), first);
        EXPECT_EQ(std::vector<float>(step->data<float>(), step->data<float>() + 3), (std::vector<float>{0.5, 2.5, 4.5}));
    }
}

}  // namespace
