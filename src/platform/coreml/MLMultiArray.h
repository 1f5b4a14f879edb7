// Typed n-dimensional arrays that models read and write: a shape, strides in
// elements, one of four element types, over storage of their own or over
// caller memory. Arrays are shared objects: pools and caches hand back
// "that very array", so they live behind std::shared_ptr.
//
//   auto a = coreml::MLMultiArray::make({2, 3}, coreml::MLMultiArrayDataType::float32);
//   a->setValue(std::vector<std::int64_t>{1, 2}, 0.5);   // by multi-index
//   double v = a->value(5);                              // by C-order logical index: the same element
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace coreml {

// Element types with the platform's numeric codes (error texts print them).
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

std::size_t elementSize(MLMultiArrayDataType dataType) noexcept;        // 2, 4, 8 or 4 bytes
std::int32_t dataTypeCode(MLMultiArrayDataType dataType) noexcept;      // 65552, 65568, 65600, 131104
std::string_view dataTypeName(MLMultiArrayDataType dataType) noexcept;  // "Float16", "Float32", "Double", "Int32"
// The names model descriptions use ("Float16", "Float32", "Double", "Int32"; "Float64" too); none for others.
std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name) noexcept;

class MLMultiArray {
public:
    // Releases caller memory handed to an array; called once, with the data pointer.
    using Deallocator = std::function<void(void* dataPointer)>;

    // An array with its own dense, C-order, zero-filled storage (64-byte aligned).
    // Throws MLModelError for a negative dimension or a size that cannot be held.
    static std::shared_ptr<MLMultiArray> make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // The same over fresh pages of the system's: they read as zeros and cost
    // nothing until written, for large arrays of which a little is used.
    static std::shared_ptr<MLMultiArray> makeOnZeroPages(std::vector<std::int64_t> shape,
                                                         MLMultiArrayDataType dataType);

    // An array over caller memory laid out by `strides` (in elements, one per
    // dimension, none negative). With a deallocator the array owns the memory and
    // calls it when destroyed; without one it is a view that does not keep the
    // memory alive. Throws MLModelError when the layout is invalid (rank/stride
    // mismatch, negative dimension or stride, null memory for a non-empty
    // layout); the deallocator is then NOT called and the memory stays the caller's.
    static std::shared_ptr<MLMultiArray> make(void* dataPointer, std::vector<std::int64_t> shape,
                                              MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                              Deallocator deallocator = nullptr);

    // Dense C-order strides of a shape (last dimension 1).
    static std::vector<std::int64_t> denseStrides(const std::vector<std::int64_t>& shape);

    ~MLMultiArray();
    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
    MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    std::size_t elementSize() const noexcept { return coreml::elementSize(dataType_); }
    // Number of logical elements: the product of the dimensions, 0 for an empty shape.
    std::int64_t count() const noexcept { return count_; }
    void* dataPointer() const noexcept { return data_; }
    template <typename T>
    T* data() const noexcept {
        return static_cast<T*>(data_);
    }

    // Storage elements the layout spans from the data pointer: stride(0) × shape(0),
    // or further when an inner dimension reaches past that; 0 when there are no elements.
    std::int64_t extent() const noexcept { return extent_; }
    std::size_t byteExtent() const noexcept { return static_cast<std::size_t>(extent_) * elementSize(); }
    // True when the storage holds exactly the logical elements (no padding, no gaps).
    bool isDense() const noexcept { return extent_ == count_; }
    // True when the array releases its memory itself (own storage or a deallocator).
    bool ownsStorage() const noexcept { return ownsStorage_; }

    // Storage offset in elements of a logical element. Throws std::out_of_range
    // for an index outside the array or a multi-index of the wrong rank.
    std::int64_t storageOffset(std::int64_t linearIndex) const;
    std::int64_t storageOffset(const std::vector<std::int64_t>& indices) const;

    // Element access through the strides, converting to and from double
    // (float16 through _Float16; int32 truncates toward zero and saturates).
    double value(std::int64_t linearIndex) const;
    void setValue(std::int64_t linearIndex, double newValue);
    double value(const std::vector<std::int64_t>& indices) const;
    void setValue(const std::vector<std::int64_t>& indices, double newValue);

    // Element at a storage offset (no bounds check; for loops that walk the strides themselves).
    double valueAtOffset(std::int64_t storageOffset) const noexcept;
    void setValueAtOffset(std::int64_t storageOffset, double newValue) noexcept;

private:
    MLMultiArray(void* data, std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                 MLMultiArrayDataType dataType, std::int64_t count, std::int64_t extent, Deallocator deallocator,
                 bool ownsStorage);

    void* data_;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_;
    std::int64_t count_;
    std::int64_t extent_;
    Deallocator deallocator_;
    bool ownsStorage_;
};

// Writes every element of `source` into `destination` at the same multi-index,
// converting to the destination's type and following both arrays' strides. The
// two may share memory (a model output bound onto an input). Throws MLModelError
// when the shapes differ.
void copyElements(const MLMultiArray& source, MLMultiArray& destination);

}  // namespace coreml
