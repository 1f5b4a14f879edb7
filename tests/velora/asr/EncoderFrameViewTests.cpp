#include "velora/asr/parakeet/EncoderFrameView.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TdtTestModels.h"
#include "velora/asr/parakeet/ASRError.h"

namespace velora {
namespace {

using tdt_test::EncoderLayout;
using tdt_test::failureText;
using tdt_test::makeEncoderOutput;

TEST(EncoderFrameView, FindsTheTimeAxisOfEitherLayout) {
    struct Case { std::vector<int64_t> shape; int64_t validLength; int timeAxis; int64_t count; };
    const Case cases[] = {
        {{1, 1024, 188}, 188, 2, 188},
        {{1, 1024, 188}, 100, 2, 100},
        {{1, 1024, 188}, 500, 2, 188},
        {{1, 188, 1024}, 188, 1, 188},
        {{1, 1024, 1024}, 1024, 2, 1024},  // both fit: [1, hidden, time] wins
    };
    for (const Case& c : cases) {
        auto array = coreml::MLMultiArray::make(c.shape, coreml::MLMultiArrayDataType::float32);
        EncoderFrameView view(array, c.validLength, 1024);
        EXPECT_EQ(view.timeAxis(), c.timeAxis);
        EXPECT_EQ(view.hiddenAxis(), 3 - c.timeAxis);
        EXPECT_EQ(view.count(), c.count);
        EXPECT_EQ(view.timeStride(), array->strides()[c.timeAxis]);
    }
}

TEST(EncoderFrameView, RejectsEncoderOutputsItCannotRead) {
    auto make = [](std::vector<int64_t> shape, coreml::MLMultiArrayDataType type) {
        return coreml::MLMultiArray::make(std::move(shape), type);
    };
    const auto f32 = coreml::MLMultiArrayDataType::float32;
    struct Case { std::shared_ptr<coreml::MLMultiArray> array; int64_t validLength; std::string text; };
    const Case cases[] = {
        {make({1, 1024}, f32), 10, "Invalid encoder output shape: [1, 1024]"},
        {make({1, 1024, 4, 1}, f32), 4, "Invalid encoder output shape: [1, 1024, 4, 1]"},
        {make({2, 1024, 4}, f32), 4, "Unsupported batch dimension: 2"},
        {make({1, 512, 4}, f32), 4, "Encoder hidden size mismatch: [1, 512, 4], expected 1024"},
        {make({1, 1024, 4}, f32), 0, "Encoder output has no frames"},
        {make({1, 1024, 0}, f32), 4, "Encoder output has no frames"},
        {make({1, 1024, 4}, coreml::MLMultiArrayDataType::float16), 4, "Unsupported encoder output type: 65552"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { EncoderFrameView(c.array, c.validLength, 1024); }),
                  "ASR processing failed: " + c.text);
    }
}

class EncoderFrameCopy : public ::testing::TestWithParam<std::tuple<EncoderLayout, bool>> {};

TEST_P(EncoderFrameCopy, CopiesWholeFramesIntoAStridedDestination) {
    auto [layout, padded] = GetParam();
    const int64_t hidden = 40;
    EncoderFrameView view(makeEncoderOutput(7, hidden, layout, padded), 7, hidden);
    for (int64_t destinationStride : {int64_t{1}, int64_t{16}}) {
        std::vector<float> destination(static_cast<size_t>(hidden * destinationStride), -1.0f);
        for (int64_t frame : {int64_t{0}, int64_t{3}, int64_t{6}}) {
            view.copyFrame(frame, destination.data(), destinationStride);
            for (int64_t h = 0; h < hidden; ++h) {
                ASSERT_EQ(destination[static_cast<size_t>(h * destinationStride)], tdt_test::encoderValue(frame, h))
                    << "frame " << frame << " element " << h << " stride " << destinationStride;
            }
        }
        if (destinationStride > 1) {
            EXPECT_EQ(destination[1], -1.0f) << "wrote between strided elements";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncoderFrameCopy,
                         ::testing::Combine(::testing::Values(EncoderLayout::hiddenByTime, EncoderLayout::timeByHidden),
                                          ::testing::Bool()));

TEST(EncoderFrameView, RefusesFramesOutsideTheValidLength) {
    EncoderFrameView view(makeEncoderOutput(10, 8, EncoderLayout::hiddenByTime), 6, 8);
    std::vector<float> destination(8);
    EXPECT_EQ(failureText([&] { view.copyFrame(6, destination.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: 6");
    EXPECT_EQ(failureText([&] { view.copyFrame(-1, destination.data(), 1); }),
              "ASR processing failed: Encoder frame index out of range: -1");
    EXPECT_EQ(failureText([&] { view.copyFrame(0, destination.data(), int64_t{1} << 33); }),
              "ASR processing failed: Destination stride exceeds supported range");
}

TEST(EncoderFrameView, RefusesAZeroHiddenStride) {
    // A broadcast array repeats one value along the hidden axis: no frame to copy.
    std::vector<float> storage(4, 1.0f);
    auto array = coreml::MLMultiArray::make(storage.data(), {1, 8, 4}, coreml::MLMultiArrayDataType::float32,
                                            {32, 0, 1});
    EncoderFrameView view(array, 4, 8);
    std::vector<float> destination(8);
    EXPECT_EQ(failureText([&] { view.copyFrame(0, destination.data(), 1); }),
              "ASR processing failed: Invalid hidden stride: 0");
}

}  // namespace
}  // namespace velora
