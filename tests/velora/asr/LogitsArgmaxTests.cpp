#include "velora/asr/parakeet/LogitsArgmax.h"

#include <vector>

#include <gtest/gtest.h>

#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/ANEMemoryUtils.h"

namespace velora {
namespace {

using coreml::MLMultiArrayDataType;
using coreml::test::makeArray;

TEST(LogitsArgmax, PicksTheFirstLargestLogitOfEachFrame) {
    const std::vector<double> rows{0.1, 0.7, 0.7,   // tie: the first wins
                                   3.0, -1.0, 2.0,  //
                                   -5.0, -4.0, -4.5};
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        auto logits = makeArray({1, 3, 3}, rows, type);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 3), (std::vector<int64_t>{1, 0, 1}))
            << coreml::dataTypeName(type);
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 2), (std::vector<int64_t>{1, 0}));
    }
}

TEST(LogitsArgmax, FollowsPaddedRows) {
    // Rows of 3 padded to 16: the padding holds zeros that must not win.
    auto logits = ANEMemoryUtils::createAlignedArray({1, 2, 3}, MLMultiArrayDataType::float32);
    ASSERT_EQ(logits->strides()[1], 16);
    const double values[] = {-1.0, -3.0, -2.0, -9.0, -8.0, -7.0};
    for (int64_t i = 0; i < 6; ++i) logits->setValue(i, values[i]);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 2), (std::vector<int64_t>{0, 2}));
}

TEST(LogitsArgmax, RefusesToReadPastTheLogits) {
    auto logits = makeArray({1, 2, 4}, std::vector<double>(8, 0.0));
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*logits, 3), ASRError);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*makeArray({2, 4}, std::vector<double>(8, 0.0)), 1), ASRError);
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*logits, 0).empty());
}

}  // namespace
}  // namespace velora
