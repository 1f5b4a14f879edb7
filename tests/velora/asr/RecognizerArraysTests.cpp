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

}  // namespace
