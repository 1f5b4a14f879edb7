/*
 * Moves values between flat buffers and CoreML arrays, checking element counts before anything is
 * copied. The make functions fill a new dense array from a vector. In the other direction
 * copyFloats turns any layout and element type into row-major floats, and both extractFloats and
 * keptCopy are built on it. Shape products go through one overflow-checked helper, and the only
 * shared state is the buffer pool a caller passes in.
 */
#include "velora/tts/styletts2/StyleTTS2MultiArray.h"

#include "platform/dsp/HalfPrecision.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velora::StyleTTS2MultiArray {

namespace {

// Multiplies the dimensions, with `function` serving only to name the caller in error texts. An
// empty shape yields 1, so callers must reject it themselves.
std::int64_t shapeCount(const Shape& shape, const char* function) {
    std::int64_t product = 1;
    for (auto dimension : shape) {
        if (dimension < 0) {
            throw std::invalid_argument(std::string("StyleTTS2MultiArray::") + function + ": negative dimension in " +
                                        describe(shape));
        }
        // Tested by division before multiplying, because signed overflow is undefined. With
        // product 2^62 and dimension 2 the limit is 2^62 - 1, so it throws. The dimension > 0 test
        // avoids dividing by zero.
        if (dimension > 0 && product > std::numeric_limits<std::int64_t>::max() / dimension) {
            throw std::invalid_argument(std::string("StyleTTS2MultiArray::") + function + ": shape " + describe(shape) +
                                        " too large");
        }
        product *= dimension;
    }
    return product;
}

void requireValueCount(std::size_t count, const Shape& shape, const char* function) {
    const std::int64_t product = shapeCount(shape, function);
    // Without the empty() test a single value would match an empty shape, whose product is 1. The
    // cast is exact because shapeCount never returns a negative number.
    if (shape.empty() || static_cast<std::uint64_t>(product) != count) {
        throw std::invalid_argument(std::string("StyleTTS2MultiArray::") + function + ": " + std::to_string(count) +
                                    " values do not fill shape " + describe(shape));
    }
}

// The bytes are copied unconverted, so T must be the C++ type that `type` stores; the compiler
// does not check the pairing.
template <typename T>
std::shared_ptr<coreml::MLMultiArray> makeDense(const std::vector<T>& values, const Shape& shape,
                                                coreml::MLMultiArrayDataType type, const char* function) {
    requireValueCount(values.size(), shape, function);
    auto array = coreml::MLMultiArray::make(shape, type);
    // data() of an empty vector may be null, which memcpy must not receive even for zero bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

// `index` is an offset into storage, not a logical position; copyFloats does the translation.
float denseValue(const coreml::MLMultiArray& array, std::int64_t index) {
    switch (array.dataType()) {
        case coreml::MLMultiArrayDataType::float16:
            return platform::dsp::float16BitsToFloat32(array.data<std::uint16_t>()[index]);
        case coreml::MLMultiArrayDataType::float32: return array.data<float>()[index];
        case coreml::MLMultiArrayDataType::float64: return static_cast<float>(array.data<double>()[index]);
        // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
        case coreml::MLMultiArrayDataType::int32: return static_cast<float>(array.data<std::int32_t>()[index]);
    }
    return static_cast<float>(array.valueAtOffset(index));
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> makeFloat32(const std::vector<float>& values, const Shape& shape) {
    return makeDense(values, shape, coreml::MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
    return makeDense(values, shape, coreml::MLMultiArrayDataType::int32, "makeInt32");
}

void copyFloats(const coreml::MLMultiArray& array, float* out, std::size_t outCount) {
    const std::int64_t count = array.count();
    if (static_cast<std::uint64_t>(count) != outCount) {
        throw std::invalid_argument("StyleTTS2MultiArray::copyFloats: " + std::to_string(count) + " values for " +
                                    std::to_string(outCount) + " places");
    }
    // An empty destination may be a null pointer, as when extractFloats passes the data of an
    // empty vector.
    if (count == 0) return;
    // Comparing the strides as well ensures row-major order, so that a logical index can serve
    // directly as the storage offset.
    const bool dense = array.isDense() && array.strides() == coreml::MLMultiArray::denseStrides(array.shape());
    if (dense && array.dataType() == coreml::MLMultiArrayDataType::float32) {
        std::memcpy(out, array.dataPointer(), outCount * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        // In a {2, 3} array with strides {4, 1}, element 3 is the start of the second row and sits
        // at offset 4.
        const std::int64_t offset = dense ? i : array.storageOffset(i);
        out[i] = denseValue(array, offset);
    }
}

std::vector<float> extractFloats(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    copyFloats(array, values.data(), values.size());
    return values;
}

std::shared_ptr<coreml::MLMultiArray> keptFloat32(const Shape& shape, const std::shared_ptr<TtsBufferPool>& pool) {
    if (shape.empty()) throw std::invalid_argument("StyleTTS2MultiArray::keptFloat32: empty shape");
    const auto count = static_cast<std::size_t>(shapeCount(shape, "keptFloat32"));
    // Guards the size in bytes, which could wrap around even though the element count fits.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        throw std::invalid_argument("StyleTTS2MultiArray::keptFloat32: shape " + describe(shape) + " too large");
    }
    return TtsBufferPool::makeArray(pool, shape);
}

std::shared_ptr<coreml::MLMultiArray> keptCopy(const coreml::MLMultiArray& source, const Shape& shape,
                                               const std::shared_ptr<TtsBufferPool>& pool) {
    // Only the counts have to agree, so this can also reshape: a {1, 6} source fills a {2, 3}
    // array in row-major order. copyFloats writes every element that keptFloat32 left unset.
    auto array = keptFloat32(shape, pool);
    copyFloats(source, array->data<float>(), static_cast<std::size_t>(array->count()));
    return array;
}

Shape shape(const coreml::MLMultiArray& array) { return array.shape(); }

std::string describe(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace velora::StyleTTS2MultiArray
