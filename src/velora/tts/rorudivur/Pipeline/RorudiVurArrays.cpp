/*
 * Builds model input arrays from number lists or from other arrays, and reads arrays back into
 * float vectors. Builders that take values compare the shape's element count with the number of
 * values before they request a buffer, so a mismatch throws with nothing allocated. Copies then
 * choose a route by memory layout and element type: a byte copy, a bulk half/single conversion, or
 * one element at a time. No state is kept here; the optional pool is all that calls may share.
 */
#include "velora/tts/rorudivur/Pipeline/RorudiVurArrays.h"

#include "platform/dsp/HalfPrecision.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace velora::RorudiVurArrays {

namespace {

using RorudiVurArrayType = coreml::MLMultiArrayDataType;

// Multiplies the extents, so {2, 3, 4} gives 24 and an empty shape gives 1. A zero extent makes
// the count 0, but the loop still goes on, so {0, -1} throws.
std::int64_t rorudiVurShapeCount(const Shape& shape) {
    std::int64_t count = 1;
    for (const auto extent : shape) {
        if (extent < 0) throw std::invalid_argument("RorudiVur array shape has a negative extent");
        count *= extent;
    }
    return count;
}

// Only totals are compared: {1, 3} with two values throws, while {} needs exactly one value.
void rorudiVurCheckCount(const Shape& shape, std::int64_t have) {
    const auto count = rorudiVurShapeCount(shape);
    if (count != have) {
        throw std::invalid_argument("RorudiVur array of " + std::to_string(count) + " elements cannot take " +
                                    std::to_string(have) + " values");
    }
}

// Half floats are handled as raw 16-bit patterns. The caller must pass a dense float16 target with
// room for `count` elements, since both spans take that length as given.
void rorudiVurFloatsToHalf(const float* source, coreml::MLMultiArray& target, std::int64_t count) {
    platform::dsp::convertFloat32ToFloat16(
        std::span<const float>(source, static_cast<std::size_t>(count)),
        std::span<std::uint16_t>(target.data<std::uint16_t>(), static_cast<std::size_t>(count)));
}

// Takes a bare float pointer so that it can fill either an array or the vector in readFloats. The
// source must be contiguous float16.
void rorudiVurHalfToFloats(const coreml::MLMultiArray& source, float* target, std::int64_t count) {
    platform::dsp::convertFloat16ToFloat32(
        std::span<const std::uint16_t>(source.data<const std::uint16_t>(), static_cast<std::size_t>(count)),
        std::span<float>(target, static_cast<std::size_t>(count)));
}

using RorudiVurFill = TtsBufferPool::Fill;

// A dense, aligned chain buffer with `trailingBytes` zeroed bytes behind its
// data, in a pool block when there is a pool and the block is not small.
std::shared_ptr<coreml::MLMultiArray> rorudiVurBuffer(const Shape& shape, RorudiVurArrayType dataType,
                                                       const std::shared_ptr<TtsBufferPool>& pool, RorudiVurFill fill) {
    // Called only for its exception: a negative extent is rejected before the pool sees the shape.
    // For makeArray this is the sole shape check.
    rorudiVurShapeCount(shape);
    return TtsBufferPool::makeArray(pool, shape, dataType, fill, {.alignment = alignment, .trailingBytes = trailingBytes});
}

void rorudiVurGenericCopy(const coreml::MLMultiArray& source, coreml::MLMultiArray& target, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) target.setValue(i, static_cast<float>(source.value(i)));
}

// The shape may regroup the source as long as the totals agree, so a {2, 3} source can fill a {6}
// target.
std::shared_ptr<coreml::MLMultiArray> rorudiVurCopied(const Shape& shape, const coreml::MLMultiArray& source,
                                                       RorudiVurArrayType targetType,
                                                       const std::shared_ptr<TtsBufferPool>& pool) {
    rorudiVurCheckCount(shape, source.count());
    auto target = rorudiVurBuffer(shape, targetType, pool, RorudiVurFill::byCaller);
    const auto count = source.count();
    if (count == 0) return target;
    // Layout is tested before type because the bulk routes read straight on from the data pointer.
    // With shape {2, 3} and strides {4, 1}, they would take the padding at offset 3 for the fourth
    // element.
    if (!isContiguous(source)) {
        rorudiVurGenericCopy(source, *target, count);
    } else if (source.dataType() == targetType) {
        std::memcpy(target->dataPointer(), source.dataPointer(), static_cast<std::size_t>(count) * source.elementSize());
    } else if (source.dataType() == RorudiVurArrayType::float32 && targetType == RorudiVurArrayType::float16) {
        rorudiVurFloatsToHalf(source.data<float>(), *target, count);
    } else if (source.dataType() == RorudiVurArrayType::float16 && targetType == RorudiVurArrayType::float32) {
        rorudiVurHalfToFloats(source, target->data<float>(), count);
    } else {
        // Remaining type pairs, such as int32 to float32, are converted through float one element
        // at a time.
        rorudiVurGenericCopy(source, *target, count);
    }
    return target;
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> makeArray(const Shape& shape, coreml::MLMultiArrayDataType dataType,
                                                const std::shared_ptr<TtsBufferPool>& pool) {
    return rorudiVurBuffer(shape, dataType, pool, RorudiVurFill::zeroed);
}

std::shared_ptr<coreml::MLMultiArray> int32Array(const Shape& shape, const std::vector<std::int32_t>& values,
                                                 const std::shared_ptr<TtsBufferPool>& pool) {
    rorudiVurCheckCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = rorudiVurBuffer(shape, RorudiVurArrayType::int32, pool, RorudiVurFill::byCaller);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const std::vector<float>& values,
                                                   const std::shared_ptr<TtsBufferPool>& pool) {
    rorudiVurCheckCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = rorudiVurBuffer(shape, RorudiVurArrayType::float16, pool, RorudiVurFill::byCaller);
    rorudiVurFloatsToHalf(values.data(), *array, static_cast<std::int64_t>(values.size()));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const std::vector<float>& values,
                                                   const std::shared_ptr<TtsBufferPool>& pool) {
    rorudiVurCheckCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = rorudiVurBuffer(shape, RorudiVurArrayType::float32, pool, RorudiVurFill::byCaller);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const coreml::MLMultiArray& source,
                                                   const std::shared_ptr<TtsBufferPool>& pool) {
    // A source that is already float16 is still copied, so the result does not share its memory.
    return rorudiVurCopied(shape, source, RorudiVurArrayType::float16, pool);
}

std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const coreml::MLMultiArray& source,
                                                   const std::shared_ptr<TtsBufferPool>& pool) {
    return rorudiVurCopied(shape, source, RorudiVurArrayType::float32, pool);
}

std::vector<float> readFloats(const coreml::MLMultiArray& array) {
    const auto count = array.count();
    // A negative count is clamped to 0, as the cast to an unsigned size would turn it into a huge
    // length.
    std::vector<float> values(static_cast<std::size_t>(count > 0 ? count : 0));
    if (values.empty()) return values;
    if (isContiguous(array) && array.dataType() == RorudiVurArrayType::float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == RorudiVurArrayType::float16) {
        rorudiVurHalfToFloats(array, values.data(), count);
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

// Walks from the last dimension outwards, tracking the stride a packed layout would have. Shape
// {2, 1, 3} with strides {3, 99, 1} passes: 1 matches, the middle is skipped, then 3 matches.
// Strides {4, 4, 1} fail at the first dimension.
bool isContiguous(const coreml::MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        // An extent of 1 is only indexed at 0, so its stride has no effect. Skipping 0 also keeps
        // `expected` from becoming 0.
        if (shape[i] == 0 || shape[i] == 1) continue;
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace velora::RorudiVurArrays
