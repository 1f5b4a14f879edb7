#include "velora/tts/rorudivur/Pipeline/RorudiVurArrays.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace velora::RorudiVurArrays {

namespace {

using RorudiVurArrayType = coreml::MLMultiArrayDataType;

std::int64_t rorudiVurShapeCount(const Shape& shape) {
    std::int64_t count = 1;
    for (const auto extent : shape) {
        if (extent < 0) throw std::invalid_argument("RorudiVur array shape has a negative extent");
        count *= extent;
    }
    return count;
}

void rorudiVurCheckCount(const Shape& shape, std::int64_t have) {
    const auto count = rorudiVurShapeCount(shape);
    if (count != have) {
        throw std::invalid_argument("RorudiVur array of " + std::to_string(count) + " elements cannot take " +
                                    std::to_string(have) + " values");
    }
}

void rorudiVurFloatsToHalf(const float* source, _Float16* target, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) target[i] = static_cast<_Float16>(source[i]);
}

void rorudiVurHalfToFloats(const _Float16* source, float* target, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) target[i] = static_cast<float>(source[i]);
}

void rorudiVurGenericCopy(const coreml::MLMultiArray& source, coreml::MLMultiArray& target, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) target.setValue(i, static_cast<float>(source.value(i)));
}

std::shared_ptr<coreml::MLMultiArray> rorudiVurCopied(const Shape& shape, const coreml::MLMultiArray& source,
                                                       RorudiVurArrayType targetType) {
    rorudiVurCheckCount(shape, source.count());
    auto target = makeArray(shape, targetType);
    const auto count = source.count();
    if (count == 0) return target;
    if (!isContiguous(source) || !isContiguous(*target)) {
        rorudiVurGenericCopy(source, *target, count);
    } else if (source.dataType() == targetType) {
        std::memcpy(target->dataPointer(), source.dataPointer(), static_cast<std::size_t>(count) * source.elementSize());
    } else if (source.dataType() == RorudiVurArrayType::float32 && targetType == RorudiVurArrayType::float16) {
        rorudiVurFloatsToHalf(source.data<float>(), target->data<_Float16>(), count);
    } else if (source.dataType() == RorudiVurArrayType::float16 && targetType == RorudiVurArrayType::float32) {
        rorudiVurHalfToFloats(source.data<_Float16>(), target->data<float>(), count);
    } else {
        rorudiVurGenericCopy(source, *target, count);
    }
    return target;
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> makeArray(const Shape& shape, coreml::MLMultiArrayDataType dataType) {
    const auto count = rorudiVurShapeCount(shape);
    const std::size_t bytes = static_cast<std::size_t>(count) * coreml::elementSize(dataType) + trailingBytes;
    // calloc hands large blocks over as fresh zero pages without writing
    // them; the block is over-allocated by one alignment step and aligned here.
    void* base = std::calloc(bytes + alignment, 1);
    if (!base) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    void* memory = reinterpret_cast<void*>((address + alignment - 1) / alignment * alignment);
    try {
        return coreml::MLMultiArray::make(memory, shape, dataType, coreml::MLMultiArray::denseStrides(shape),
                                          [base](void*) { std::free(base); });
    } catch (...) {
        std::free(base);
        throw;
    }
}

std::shared_ptr<coreml::MLMultiArray> int32Array(const Shape& shape, const std::vector<std::int32_t>& values) {
    rorudiVurCheckCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, RorudiVurArrayType::int32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const std::vector<float>& values) {
    rorudiVurCheckCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, RorudiVurArrayType::float16);
    rorudiVurFloatsToHalf(values.data(), array->data<_Float16>(), static_cast<std::int64_t>(values.size()));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const std::vector<float>& values) {
    rorudiVurCheckCount(shape, static_cast<std::int64_t>(values.size()));
    auto array = makeArray(shape, RorudiVurArrayType::float32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> float16Array(const Shape& shape, const coreml::MLMultiArray& source) {
    return rorudiVurCopied(shape, source, RorudiVurArrayType::float16);
}

std::shared_ptr<coreml::MLMultiArray> float32Array(const Shape& shape, const coreml::MLMultiArray& source) {
    return rorudiVurCopied(shape, source, RorudiVurArrayType::float32);
}

std::vector<float> readFloats(const coreml::MLMultiArray& array) {
    const auto count = array.count();
    std::vector<float> values(static_cast<std::size_t>(count > 0 ? count : 0));
    if (values.empty()) return values;
    if (isContiguous(array) && array.dataType() == RorudiVurArrayType::float32) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == RorudiVurArrayType::float16) {
        rorudiVurHalfToFloats(array.data<_Float16>(), values.data(), count);
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

bool isContiguous(const coreml::MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] == 0 || shape[i] == 1) continue;
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

}  // namespace velora::RorudiVurArrays
