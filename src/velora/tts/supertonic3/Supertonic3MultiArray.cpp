/*
 * Copies values into new multi-arrays and reads them back as floats. Creation checks the value
 * count against the shape before allocating, then copies the block in one go. Reading goes through
 * copyFloats, which picks a bulk copy, a per-type conversion or a walk over the strides, depending
 * on the array's layout and element type.
 */
#include "velora/tts/supertonic3/Supertonic3MultiArray.h"

#include "velora/tts/supertonic3/Supertonic3Error.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace velora::Supertonic3MultiArray {

namespace {

// The product of the shape's entries; none when it does not fit 64 bits.
bool supertonic3ShapeProduct(const std::vector<std::int64_t>& shape, std::int64_t& product) {
    // Starting at 1 makes an empty shape ask for one value. Overflow is tested at every step, so a
    // shape such as {2^40, 2^40, 0} is rejected even though its last entry is zero.
    product = 1;
    for (const auto dim : shape) {
        if (__builtin_mul_overflow(product, dim, &product)) return false;
    }
    return true;
}

void checkCount(const char* stage, std::size_t count, const std::vector<std::int64_t>& shape) {
    std::int64_t expected = 0;
    const bool fits = supertonic3ShapeProduct(shape, expected);
    // The sign test has to precede the cast: shape {-1, 3} gives -3, which would turn into a huge
    // unsigned number.
    if (fits && expected >= 0 && static_cast<std::uint64_t>(expected) == count) return;
    // The `+` binds tighter than the conditional, so the 64-bit maximum is appended only to "more
    // than ".
    const std::string expectedText = fits ? std::to_string(expected) : std::string("more than ") +
                                                                           std::to_string(std::numeric_limits<std::int64_t>::max());
    throw Supertonic3Error::invalidTensorShape(stage, expectedText + " (shape " + Supertonic3Error::formatList(shape) + ")",
                                               std::to_string(count));
}

// T must be the in-memory type of dataType, because the values are copied as raw bytes; the two
// callers pair float with float32 and int32_t with int32.
template <typename T>
std::shared_ptr<coreml::MLMultiArray> makeFilled(const char* stage, const std::vector<T>& values,
                                                 const std::vector<std::int64_t>& shape,
                                                 coreml::MLMultiArrayDataType dataType) {
    checkCount(stage, values.size(), shape);
    auto array = coreml::MLMultiArray::make(shape, dataType);
    // The Core ML layer gives a rank-0 shape no element, so the copy never goes past the array's storage.
    const auto copied = std::min(values.size(), static_cast<std::size_t>(array->count()));
    if (copied > 0) std::memcpy(array->dataPointer(), values.data(), copied * sizeof(T));
    return array;
}

// T must match the array's element type; copyFloats ensures this through its switch. Narrowing can
// round: the int32 value 16777217 becomes 16777216.
template <typename T>
void widenDense(const coreml::MLMultiArray& array, float* out, std::size_t count) {
    const T* source = array.data<T>();
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(source[i]);
}

// The first `count` elements of `array` (count <= its element count) into `out`.
void copyFloats(const coreml::MLMultiArray& array, float* out, std::size_t count) {
    // Leaves before touching either pointer, since an empty vector's data() may be null.
    if (count == 0) return;
    // Both tests matter, because a layout can have no gaps and still be permuted. For shape {2, 3}
    // the row-major strides are {3, 1}; strides {1, 2} fill the same six slots in another order,
    // and a straight copy would scramble the values.
    if (!array.isDense() || array.strides() != coreml::MLMultiArray::denseStrides(array.shape())) {
        // Padded or permuted layouts: walk the strides so no element is read from the wrong place.
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<float>(array.valueAtOffset(array.storageOffset(static_cast<std::int64_t>(i))));
        }
        return;
    }
    switch (array.dataType()) {
        case coreml::MLMultiArrayDataType::float32: std::memcpy(out, array.dataPointer(), count * sizeof(float)); break;
        case coreml::MLMultiArrayDataType::float16: widenDense<_Float16>(array, out, count); break;
        case coreml::MLMultiArrayDataType::float64: widenDense<double>(array, out, count); break;
        case coreml::MLMultiArrayDataType::int32: widenDense<std::int32_t>(array, out, count); break;
    }
}

}  // namespace

std::shared_ptr<coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                  const std::vector<std::int64_t>& shape) {
    return makeFilled("makeFloat32", values, shape, coreml::MLMultiArrayDataType::float32);
}

std::shared_ptr<coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                const std::vector<std::int64_t>& shape) {
    return makeFilled("makeInt32", values, shape, coreml::MLMultiArrayDataType::int32);
}

std::vector<float> extractFloats(const coreml::MLMultiArray& array) {
    const auto count = array.count();
    // A negative count is treated as zero and gives an empty list.
    std::vector<float> out(static_cast<std::size_t>(count > 0 ? count : 0));
    copyFloats(array, out.data(), out.size());
    return out;
}

void appendFloats(const coreml::MLMultiArray& array, std::int64_t count, std::vector<float>& out) {
    // Keeps the copy within the array: of 10 elements, a count of 25 takes 10 and a count of -1
    // takes none.
    const auto taken = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(array.count(), 0)));
    // Remembered as an index, not a pointer, because the resize may move the vector's storage.
    const std::size_t start = out.size();
    out.resize(start + taken);
    copyFloats(array, out.data() + start, taken);
}

}  // namespace velora::Supertonic3MultiArray
