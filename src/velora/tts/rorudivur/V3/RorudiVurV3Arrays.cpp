/*
 * Creates Core ML multi-arrays from vectors or from other arrays, and reads arrays back into float
 * vectors. Every creating path compares the shape's element count with the number of values before
 * any data is written. isContiguous decides the route: dense arrays are copied or converted as one
 * block, while strided ones are read element by element through readFloats and then rebuilt as
 * dense arrays. Apart from the adopting function, each result owns storage separate from its
 * input.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3Arrays.h"

#include "platform/dsp/HalfPrecision.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Error.h"

#include <cstring>
#include <span>
#include <string>

namespace velora::RorudiVurV3Arrays {

namespace {

using V3ArrayType = coreml::MLMultiArrayDataType;

// A rank-0 array holds no element here, so an empty shape is made as [1].
Shape v3ArrayStorageShape(const Shape& shape) { return shape.empty() ? Shape{1} : shape; }

// Multiplies the extents: {2, 3} gives 6, and an empty shape leaves the starting 1, which matches
// the [1] storage shape. A negative extent counts as 0, so it makes the whole product 0 rather
// than a negative count.
std::int64_t v3ArrayShapeCount(const Shape& shape) {
    std::int64_t count = 1;
    for (const auto extent : shape) count *= extent < 0 ? 0 : extent;
    return count;
}

// A new zero-filled array whose element count is `have`; else invalidInput.
std::shared_ptr<coreml::MLMultiArray> v3ArrayMake(const Shape& shape, V3ArrayType type, std::int64_t have) {
    // The count comes from the caller's shape, before the empty shape is replaced. Shape {1, 3}
    // with two values throws; with three it goes on.
    const auto count = v3ArrayShapeCount(shape);
    if (count != have) {
        throw RorudiVurV3Error::invalidInput("Array of " + std::to_string(count) + " elements cannot take " +
                                             std::to_string(have) + " values");
    }
    return coreml::MLMultiArray::make(v3ArrayStorageShape(shape), type);
}

// The half values are handled as raw 16-bit patterns. Both buffers must hold at least `count`
// elements laid out densely, since the spans are built without a check.
void v3ArrayFloatsToHalf(const float* from, coreml::MLMultiArray& to, std::int64_t count) {
    platform::dsp::convertFloat32ToFloat16(std::span<const float>(from, static_cast<std::size_t>(count)),
                                           std::span<std::uint16_t>(to.data<std::uint16_t>(), static_cast<std::size_t>(count)));
}

void v3ArrayHalfToFloats(const coreml::MLMultiArray& from, float* to, std::int64_t count) {
    platform::dsp::convertFloat16ToFloat32(
        std::span<const std::uint16_t>(from.data<const std::uint16_t>(), static_cast<std::size_t>(count)),
        std::span<float>(to, static_cast<std::size_t>(count)));
}

// Element by element through doubles: the rare types no fast path covers.
void v3ArrayGenericCopy(const coreml::MLMultiArray& source, coreml::MLMultiArray& destination, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) destination.setValue(i, source.value(i));
}

std::shared_ptr<coreml::MLMultiArray> v3ArrayCopy(const Shape& shape, const coreml::MLMultiArray& source,
                                                   V3ArrayType targetType) {
    // Bytes of a strided array can't be taken as one run, because gaps or a changed axis order
    // would end up in the result. readFloats gathers the elements in row-major order, and the
    // vector overload then checks their number against the shape.
    if (!isContiguous(source)) {
        const auto values = readFloats(source);
        return targetType == V3ArrayType::float16 ? float16Array(shape, values) : float32Array(shape, values);
    }
    const auto count = source.count();
    // Only the counts have to agree, so this can also reshape: six elements of shape {2, 3} fit
    // under {1, 6}.
    auto target = v3ArrayMake(shape, targetType, count);
    if (count == 0) return target;
    if (source.dataType() == targetType) {
        // With equal types the bits are copied unchanged; elementSize() turns the element count
        // into bytes.
        std::memcpy(target->dataPointer(), source.dataPointer(), static_cast<std::size_t>(count) * source.elementSize());
    } else if (source.dataType() == V3ArrayType::float32 && targetType == V3ArrayType::float16) {
        v3ArrayFloatsToHalf(source.data<const float>(), *target, count);
    } else if (source.dataType() == V3ArrayType::float16 && targetType == V3ArrayType::float32) {
        v3ArrayHalfToFloats(source, target->data<float>(), count);
    } else {
        v3ArrayGenericCopy(source, *target, count);
    }
    return target;
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> int32Array(const Shape& shape, const std::vector<std::int32_t>& values) {
    auto array = v3ArrayMake(shape, V3ArrayType::int32, static_cast<std::int64_t>(values.size()));
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const std::vector<float>& values) {
    const auto count = static_cast<std::int64_t>(values.size());
    auto array = v3ArrayMake(shape, V3ArrayType::float16, count);
    if (count > 0) v3ArrayFloatsToHalf(values.data(), *array, count);
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const std::vector<float>& values) {
    auto array = v3ArrayMake(shape, V3ArrayType::float32, static_cast<std::int64_t>(values.size()));
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

// Taking the vector by value lets a caller move it in, so the large buffer changes hands without
// being copied.
std::shared_ptr<coreml::MLMultiArray> float32ArrayAdopting(const Shape& shape, std::vector<float> values) {
    const auto count = v3ArrayShapeCount(shape);
    if (count != static_cast<std::int64_t>(values.size()) || values.empty()) {
        return float32Array(shape, values);  // the count error, or nothing worth adopting
    }
    // The vector moves to the heap under a shared pointer so that its buffer keeps its address
    // after this function returns.
    auto storage = std::make_shared<std::vector<float>>(std::move(values));
    const auto storageShape = v3ArrayStorageShape(shape);
    // The array only borrows the pointer. The deallocator's captured copy of `storage` keeps the
    // vector alive until the array runs it, and the reset then frees the floats. Without that
    // capture the array would point at freed memory.
    return coreml::MLMultiArray::make(storage->data(), storageShape, V3ArrayType::float32,
                                      coreml::MLMultiArray::denseStrides(storageShape),
                                      [storage](void*) mutable { storage.reset(); });
}

std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const coreml::MLMultiArray& source) {
    return v3ArrayCopy(shape, source, V3ArrayType::float16);
}

std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const coreml::MLMultiArray& source) {
    return v3ArrayCopy(shape, source, V3ArrayType::float32);
}

// Dense float32 is copied as bytes and dense float16 converted in one pass. Other element types
// and strided layouts go through value(i), each element being narrowed to float.
std::vector<float> readFloats(const coreml::MLMultiArray& array) {
    const auto count = array.count();
    std::vector<float> values(static_cast<std::size_t>(count > 0 ? count : 0));
    if (values.empty()) return values;
    const bool contiguous = isContiguous(array);
    if (contiguous && array.dataType() == V3ArrayType::float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (contiguous && array.dataType() == V3ArrayType::float16) {
        v3ArrayHalfToFloats(array, values.data(), count);
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

// Walks from the last dimension to the first, keeping the stride a dense layout would have. For
// shape {2, 3} it expects 1 and then 3, so strides {3, 1} pass, while padded strides {4, 1} fail
// at the first dimension.
bool isContiguous(const coreml::MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        // A dimension of extent 1 is never stepped along, so its stride has no effect: shape {1,
        // 3} with strides {8, 1} still counts as dense.
        if (shape[i] > 1 && strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace velora::RorudiVurV3Arrays
