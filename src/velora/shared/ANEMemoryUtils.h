// Multi-arrays laid out for the Neural Engine (64-byte-aligned storage, rows
// padded to 16 elements), views into arrays without copying, stride-aware and
// converting copies, and fast fills. Stateless; callable from any thread.
//
//   auto a = velora::ANEMemoryUtils::createAlignedArray({2, 3, 20}, coreml::MLMultiArrayDataType::float32);
//   a->strides();                                            // {96, 32, 1}
//   auto row = velora::ANEMemoryUtils::createZeroCopyView(*a, 96, {3, 20});  // the second [3, 20] block
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velora {

namespace ANEMemoryUtils {

inline constexpr std::size_t aneAlignment = 64;  // bytes: storage alignment and size granule
inline constexpr std::int64_t aneTileSize = 16;  // elements: rows are padded to a multiple of this

class ANEMemoryError : public std::exception {
public:
    enum class Kind {
        allocationFailed,     // aligned memory is not available
        invalidShape,         // a requested view does not fit inside its source
        unsupportedDataType,  // float16 conversion of an array that is not float32
    };

    explicit ANEMemoryError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    // "ANEMemoryError.<kind>": the error has no texts of its own.
    const char* what() const noexcept override;

private:
    Kind kind_;
};

// Strides of the padded row-major layout: last dimension 1, the one before it the
// last dimension rounded up to a multiple of 16, every earlier one the product of
// that and the dimensions between. An empty shape gives an empty list.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);

// 2 for float16, 8 for float64, 4 otherwise.
std::size_t getElementSize(coreml::MLMultiArrayDataType dataType);

// An array with the padded layout over 64-byte-aligned storage of its own
// (stride(0) × shape(0) elements, bytes rounded up to a multiple of 64, at least
// 64), zero-filled when asked. Throws ANEMemoryError(allocationFailed), or the
// platform's MLModelError when no array can be made over the memory (the memory
// is then freed).
std::shared_ptr<coreml::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                         coreml::MLMultiArrayDataType dataType, bool zeroClear = true);

// A view of `source` starting `offset` elements into its storage, with the given
// strides (the padded layout of `shape` when absent) and the source's type. It
// owns nothing and does not keep the source alive. Throws
// ANEMemoryError(invalidShape) for a negative offset or when the view reaches
// past the source's storage, or the platform's MLModelError for an invalid layout.
std::shared_ptr<coreml::MLMultiArray> createZeroCopyView(const coreml::MLMultiArray& source, std::int64_t offset,
                                                         const std::vector<std::int64_t>& shape,
                                                         const std::optional<std::vector<std::int64_t>>& strides =
                                                             std::nullopt);

// Copies `from` into `to`: one block move when both have the same strides, else
// row by row through each side's strides. Both need the same shape and data type
// and an innermost stride of 1; anything else throws std::invalid_argument.
void strideAwareCopy(const coreml::MLMultiArray& from, coreml::MLMultiArray& to);

// A new aligned float16 array holding `source`'s values, element for element
// through both layouts. Throws ANEMemoryError(unsupportedDataType) unless the
// source is float32, or ANEMemoryError(allocationFailed).
std::shared_ptr<coreml::MLMultiArray> convertToFloat16(const coreml::MLMultiArray& source);

namespace detail {
// Calls body(storageOffset, firstIndex, length) for each run of the logical
// (C-order) elements begin ..< end that lies contiguous in storage.
void forEachStorageRun(const coreml::MLMultiArray& array, std::int64_t begin, std::int64_t end,
                       const std::function<void(std::int64_t, std::int64_t, std::int64_t)>& body);
}  // namespace detail

}  // namespace ANEMemoryUtils

// Sets every element to `value` (dense storage: a plain memory fill).
void resetData(coreml::MLMultiArray& array, double value);

// Copies `from`'s elements, in C order, into `array` (one block move when the two
// share type, shape and strides and `array` is dense). `from` may alias `array`.
// Throws std::invalid_argument when `from` holds fewer elements than `array`.
void copyData(coreml::MLMultiArray& array, const coreml::MLMultiArray& from);

// Touches the first and last element so the storage is paged in; an empty array is left alone.
void prefetchToNeuralEngine(const coreml::MLMultiArray& array);

}  // namespace velora
