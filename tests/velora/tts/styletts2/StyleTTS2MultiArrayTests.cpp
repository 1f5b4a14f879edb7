/*
 * Checks the constants, error texts and tensor helpers of the StyleTTS2 code with small arrays
 * whose contents can be worked out by hand. The helpers build row-major arrays from flat values,
 * read any strided layout back as floats in logical order, and copy a view into a dense float
 * array. Two tests share a buffer pool with the arrays made from it: a large array returns its
 * block to the pool when it is destroyed, and a later one may take that block over. Most results
 * are compared exactly, because the chosen values survive the conversions without rounding.
 */
#include "platform/dsp/HalfPrecision.h"
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

TEST(StyleTTS2Constants, BucketsAndChunkLimit) {
    EXPECT_EQ(StyleTTS2Constants::bucketTokenSizes(), (std::vector<int>{64, 128, 256}));
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars(), 255);
    // Equal addresses show that the accessor returns a reference to one lasting vector, not a new
    // copy on each call.
    EXPECT_EQ(&StyleTTS2Constants::bucketTokenSizes(), &StyleTTS2Constants::bucketTokenSizes());
}

TEST(StyleTTS2Error, TextsAreFixed) {
    struct Case {
        StyleTTS2Error error;
        std::string text;
    };
    // These texts are compared in full, so changing a word, a bracket or a full stop in a message
    // means changing its row here.
    const std::vector<Case> cases = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"),
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("bert", "bad header"), "StyleTTS2 model appears corrupted: bert (bad header)"},
        {StyleTTS2Error::downloadFailed("offline"), "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("x.wav"), "StyleTTS2 reference audio could not be loaded: x.wav"},
        {StyleTTS2Error::textTooLong(70, 64), "Text produced 70 tokens; StyleTTS2 max bucket holds 64."},
        {StyleTTS2Error::noBucketAvailable(300),
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("no lexicon"), "StyleTTS2 phonemization failed: no lexicon"},
        {StyleTTS2Error::inferenceFailed("decoder", "nan"), "StyleTTS2 decoder inference failed: nan"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[12, 50]"),
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [12, 50]"},
        {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(c.error.what()), c.text);
    // The count is also kept as a number, so a caller can read 300 without parsing the message.
    EXPECT_EQ(StyleTTS2Error::noBucketAvailable(300).tokenCount(), 300);
    EXPECT_EQ(StyleTTS2Error::noBucketAvailable(300).kind(), StyleTTS2Error::Kind::noBucketAvailable);
}

TEST(StyleTTS2MultiArray, MakesRowMajorArraysAndRejectsMismatchedCounts) {
    const auto floats = StyleTTS2MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(StyleTTS2MultiArray::shape(*floats), (std::vector<std::int64_t>{1, 2, 3}));
    // In shape {1, 2, 3} index {0, 1, 0} lies at 0*6 + 1*3 + 0 = 3, the fourth value, which is 4.
    EXPECT_EQ(floats->value(std::vector<std::int64_t>{0, 1, 0}), 4.0);
    const auto ints = StyleTTS2MultiArray::makeInt32({7, -8}, {2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*ints), (std::vector<float>{7, -8}));

    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {2, 2}), std::invalid_argument);
    // An empty shape is refused even with one value, although the product of no dimensions is 1
    // and would match the count.
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32({1}, {}), std::invalid_argument);
    // The product of -1 and 0 is 0, which equals the number of values given, so comparing counts
    // alone would let this shape through; the negative dimension itself must be refused.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({}, {-1, 0}), std::invalid_argument);
    // A zero dimension is valid as long as there are no values to go with it.
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32({}, {1, 0})->count(), 0);
}

TEST(StyleTTS2MultiArray, ExtractsEveryElementType) {
    auto half = MLMultiArray::make({2}, MLMultiArrayDataType::float16);
    // Half floats are stored as raw 16-bit patterns, so the test converts each value before
    // writing it.
    half->data<std::uint16_t>()[0] = platform::dsp::float32ToFloat16Bits(0.5f);
    half->data<std::uint16_t>()[1] = platform::dsp::float32ToFloat16Bits(-2.0f);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*half), (std::vector<float>{0.5f, -2.0f}));

    auto wide = MLMultiArray::make({3}, MLMultiArrayDataType::float64);
    wide->data<double>()[0] = 0.1;
    // This magnitude is far beyond the range of float, so narrowing is expected to give negative
    // infinity and not an exception or a clamped value.
    wide->data<double>()[1] = -1e300;
    wide->data<double>()[2] = 3.0;
    const auto narrowed = StyleTTS2MultiArray::extractFloats(*wide);
    EXPECT_EQ(narrowed[0], 0.1f);
    EXPECT_TRUE(std::isinf(narrowed[1]) && narrowed[1] < 0);
    EXPECT_EQ(narrowed[2], 3.0f);
}

TEST(StyleTTS2MultiArray, ExtractFollowsPaddedAndBroadcastStrides) {
    // Two rows of three values in rows padded to four: the padding is never read.
    std::vector<float> padded = {1, 2, 3, -99, 4, 5, 6};
    // Strides count elements, not bytes. Value (1, 0) lies at 1*4 + 0 = 4 and the last one at 1*4
    // + 2 = 6, so seven stored floats are enough and the second row needs no padding after it.
    auto view = MLMultiArray::make(padded.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*view), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // One row broadcast three times (stride 0): storage holds only two values.
    std::vector<std::int32_t> row = {9, 8};
    // With stride 0 each row starts at offset 0 again, so six logical values come from two stored
    // ones; copying six consecutive elements would run past the end of the vector.
    auto broadcast = MLMultiArray::make(row.data(), {3, 2}, MLMultiArrayDataType::int32, {0, 1});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*broadcast), (std::vector<float>{9, 8, 9, 8, 9, 8}));

    // A transposed float16 view: logical order, not storage order.
    std::vector<std::uint16_t> halves;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) halves.push_back(platform::dsp::float32ToFloat16Bits(v));
    // Value (r, c) lies at r*1 + c*3, so the first row reads offsets 0 and 3, giving 1 and 4, and
    // the second reads 1 and 4, giving 2 and 5.
    auto transposed = MLMultiArray::make(halves.data(), {3, 2}, MLMultiArrayDataType::float16, {1, 3});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*transposed), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(StyleTTS2MultiArray, KeptArraysReuseTheBlockOfOneThatWentAndMayOutliveThePool) {
    auto pool = std::make_shared<TtsBufferPool>();
    const StyleTTS2MultiArray::Shape large = {1, 512, 200};  // 400 KiB: kept
    void* first = nullptr;
    {
        auto array = StyleTTS2MultiArray::keptFloat32(large, pool);
        EXPECT_EQ(array->shape(), large);
        EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
        // The address is kept only to be compared later; it is not read through once the array is
        // gone.
        first = array->dataPointer();
    }
    // Leaving the block above destroyed the array, and its 512 * 200 * 4 = 409600 bytes are now
    // counted as idle in the pool.
    EXPECT_EQ(pool->keptBytes(), 512u * 200u * sizeof(float));
    // A somewhat smaller array takes the same block; the pool then holds none.
    auto smaller = StyleTTS2MultiArray::keptFloat32({1, 512, 150}, pool);
    EXPECT_EQ(smaller->dataPointer(), first);
    // A block on loan is not counted: the total falls to zero although the new array needs only
    // 307200 of the 409600 bytes.
    EXPECT_EQ(pool->keptBytes(), 0u);
    // Small arrays are left to the allocator, zero-filled.
    auto small = StyleTTS2MultiArray::keptFloat32({2, 3}, pool);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*small), std::vector<float>(6, 0.0f));
    EXPECT_THROW(StyleTTS2MultiArray::keptFloat32({}, pool), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MultiArray::keptFloat32({2, -1}, pool), std::invalid_argument);
    // The order matters here: the pool handle is dropped while the array still holds a block, so
    // the array's release must cope with a pool nobody else holds.
    pool.reset();  // the block then goes back to the system with its array (the sanitizers watch)
    smaller.reset();
}

TEST(StyleTTS2MultiArray, KeptCopiesHoldTheSourceInLogicalOrderAsFloat) {
    const auto pool = std::make_shared<TtsBufferPool>();
    std::vector<std::uint16_t> halves;
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) halves.push_back(platform::dsp::float32ToFloat16Bits(v));
    auto transposed = MLMultiArray::make(halves.data(), {3, 2}, MLMultiArrayDataType::float16, {1, 3});
    // The target shape may differ from the source as long as the counts agree: 3 * 2 values fit
    // {1, 6}, while {1, 5} below has room for only five and is refused.
    const auto copy = StyleTTS2MultiArray::keptCopy(*transposed, {1, 6}, pool);
    EXPECT_EQ(copy->shape(), (StyleTTS2MultiArray::Shape{1, 6}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*copy), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(StyleTTS2MultiArray::keptCopy(*transposed, {1, 5}, pool), std::invalid_argument);

    // A large dense source through a kept block, every value copied.
    std::vector<float> values(100000);
    // Halves of whole numbers this small are exact in float, so the copy can be compared for
    // equality without a tolerance.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f;
    const auto source = StyleTTS2MultiArray::makeFloat32(values, {1, 100000});
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*StyleTTS2MultiArray::keptCopy(*source, {100, 1000}, pool)), values);
}

}  // namespace
}  // namespace velora
