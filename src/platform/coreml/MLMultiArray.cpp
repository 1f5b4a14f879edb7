/*
 * Creates typed n-dimensional arrays over owned, mapped or caller memory, and reads, writes and
 * copies their elements through strides. The factories check the shape, element count and byte
 * size before an array is constructed, so the later offset arithmetic relies on that instead of
 * checking for overflow again. Element access turns an index into a storage offset, then picks the
 * element type at run time and converts to or from double. Copying between arrays tries the
 * cheapest route first: nothing, one block move, a detour through a temporary when the storage
 * overlaps, and last a typed conversion, whole or row by row.
 */
#include "platform/coreml/MLMultiArray.h"

#include "platform/coreml/MLModelError.h"
#include "platform/dsp/HalfPrecision.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace coreml {

std::size_t elementSize(MLMultiArrayDataType dataType) noexcept {
    switch (dataType) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        case MLMultiArrayDataType::float32:
        case MLMultiArrayDataType::int32: return 4;
    }
    // Reached by a value outside the enumerators; four bytes agrees with withElementType, which
    // treats such a value as float.
    return 4;
}

std::int32_t dataTypeCode(MLMultiArrayDataType dataType) noexcept { return static_cast<std::int32_t>(dataType); }

std::string_view dataTypeName(MLMultiArrayDataType dataType) noexcept {
    switch (dataType) {
        case MLMultiArrayDataType::float16: return "Float16";
        case MLMultiArrayDataType::float32: return "Float32";
        case MLMultiArrayDataType::float64: return "Double";
        case MLMultiArrayDataType::int32: return "Int32";
    }
    return "Unknown";
}

std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name) noexcept {
    if (name == "Float16") return MLMultiArrayDataType::float16;
    if (name == "Float32") return MLMultiArrayDataType::float32;
    // Both spellings map to float64, while dataTypeName gives back "Double", so a name read as
    // "Float64" does not come back unchanged.
    if (name == "Double" || name == "Float64") return MLMultiArrayDataType::float64;
    if (name == "Int32") return MLMultiArrayDataType::int32;
    return std::nullopt;
}

namespace {

std::string numberText(std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room. to_chars writes no terminator, hence the string is built from the
    // end pointer.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

[[noreturn]] void throwLayoutError(const std::string& what) {
    throw MLModelError(MLModelError::Kind::generic, "Invalid multi-array layout: " + what);
}

// Must run before checkedProduct, where two negative dimensions would multiply into a plausible
// positive count: {-2, -3} would give 6.
void requireValidShape(const std::vector<std::int64_t>& shape) {
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] < 0) {
            throwLayoutError("dimension " + numberText(static_cast<std::int64_t>(k)) + " is negative (" +
                             numberText(shape[k]) + ").");
        }
    }
}

std::int64_t checkedProduct(const std::vector<std::int64_t>& shape) {
    // An empty shape counts as no elements, not as a scalar with one. Code that has seen a
    // non-zero count may therefore rely on a rank of at least 1.
    if (shape.empty()) return 0;
    std::int64_t product = 1;
    for (std::int64_t dimension : shape) {
        if (__builtin_mul_overflow(product, dimension, &product)) throwLayoutError("the element count overflows.");
    }
    return product;
}

// Storage elements a layout spans; see MLMultiArray::extent.
std::int64_t checkedExtent(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                           std::int64_t count) {
    // Leaving here for an empty array also protects the code below: strides[0] exists and every
    // shape[k] - 1 is zero or more.
    if (count == 0) return 0;
    // Reach is one past the offset of the last element. For shape {2, 3} with strides {4, 1} it is
    // 1 + 1*4 + 2*1 = 7.
    std::int64_t reach = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        std::int64_t step = 0;
        if (__builtin_mul_overflow(shape[k] - 1, strides[k], &step) || __builtin_add_overflow(reach, step, &reach)) {
            throwLayoutError("the storage extent overflows.");
        }
    }
    // The outer span includes the padding after the last row: 4*2 = 8 in the same example, so the
    // extent is 8. With strides {1, 2} the outer span is just 2 and the reach of 1 + 1 + 4 = 6
    // wins.
    std::int64_t outer = 0;
    if (__builtin_mul_overflow(strides[0], shape[0], &outer)) throwLayoutError("the storage extent overflows.");
    return std::max(reach, outer);
}

// Computes in signed 64 bits and throws on overflow; callers pass counts or extents that are
// already known not to be negative, so the final cast keeps the value.
std::size_t checkedByteCount(std::int64_t elements, MLMultiArrayDataType dataType) {
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(elements, static_cast<std::int64_t>(elementSize(dataType)), &bytes)) {
        throwLayoutError("the storage size overflows.");
    }
    return static_cast<std::size_t>(bytes);
}

template <typename T>
T fromDouble(double value) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
    // are settled before the cast: NaN gives 0, 3e9 gives 2147483647, and -2.7 is cast and
    // truncates to -2.
    if constexpr (std::is_same_v<T, std::int32_t>) {
        if (std::isnan(value)) return 0;
        if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
        if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(value);
    } else {
        return static_cast<T>(value);
    }
}

template <typename To, typename From>
To convertElement(From value) {
    if constexpr (std::is_same_v<To, From>) {
        return value;
    } else if constexpr (std::is_same_v<To, std::int32_t>) {
        // Goes through double to share the NaN and range handling of fromDouble; a half or single
        // value widens to double exactly, so nothing is lost on the way.
        return fromDouble<std::int32_t>(static_cast<double>(value));
    } else {
        return static_cast<To>(value);
    }
}

// Calls `body` with a null pointer of the element type of `dataType`.
template <typename Body>
decltype(auto) withElementType(MLMultiArrayDataType dataType, Body&& body) {
    // The pointer serves as a type tag for the generic lambda and must not be dereferenced. The
    // float32 case leaves the switch so that the last return also covers values outside the
    // enumerators.
    switch (dataType) {
        case MLMultiArrayDataType::float16: return body(static_cast<_Float16*>(nullptr));
        case MLMultiArrayDataType::float64: return body(static_cast<double*>(nullptr));
        case MLMultiArrayDataType::int32: return body(static_cast<std::int32_t*>(nullptr));
        case MLMultiArrayDataType::float32: break;
    }
    return body(static_cast<float*>(nullptr));
}

// Converts `count` consecutive elements; half/single pairs take the span
// conversions (F16C where the processor has it), equal types a plain copy.
template <typename Src, typename Dst>
void convertRun(const Src* from, Dst* to, std::int64_t count) {
    // The two runs must not overlap, because equal types go through memcpy; copyElements deals
    // with shared storage before it gets here.
    const auto n = static_cast<std::size_t>(count);
    if constexpr (std::is_same_v<Src, float> && std::is_same_v<Dst, _Float16>) {
        // The span conversions take half-precision values as 16-bit patterns, so the _Float16
        // pointer is reinterpreted, not converted.
        platform::dsp::convertFloat32ToFloat16({from, n}, {reinterpret_cast<std::uint16_t*>(to), n});
    } else if constexpr (std::is_same_v<Src, _Float16> && std::is_same_v<Dst, float>) {
        platform::dsp::convertFloat16ToFloat32({reinterpret_cast<const std::uint16_t*>(from), n}, {to, n});
    } else if constexpr (std::is_same_v<Src, Dst>) {
        std::memcpy(to, from, n * sizeof(Src));
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = convertElement<Dst>(from[i]);
    }
}

// True when the elements sit one after another in C order (dimensions of
// size 1 may carry any stride).
bool isCOrderContiguous(const MLMultiArray& array) {
    // Walks from the innermost dimension outwards, tracking the stride a packed array would have.
    // Shape {2, 1, 3} with strides {3, 99, 1} passes: 1 matches, the middle dimension is skipped,
    // then 3 matches.
    std::int64_t expected = 1;
    for (std::size_t k = array.shape().size(); k-- > 0;) {
        if (array.shape()[k] == 1) continue;
        if (array.strides()[k] != expected) return false;
        expected *= array.shape()[k];
    }
    return true;
}

// Visits the rows of an n-dimensional shape (all dimensions but the last) in
// C order, keeping one running offset per array instead of recomputing them.
template <typename Src, typename Dst>
void copyRowsConverting(const MLMultiArray& source, MLMultiArray& destination) {
    // Needs a non-zero element count and equal shapes: the row length is used as a divisor and
    // rank - 1 as an index. copyElements has ensured both.
    const auto& shape = source.shape();
    const std::size_t rank = shape.size();
    const std::int64_t rowLength = shape[rank - 1];
    const std::int64_t sourceStep = source.strides()[rank - 1];
    const std::int64_t destinationStep = destination.strides()[rank - 1];
    const Src* sourceData = source.data<Src>();
    Dst* destinationData = destination.data<Dst>();

    std::vector<std::int64_t> index(rank, 0);
    std::int64_t sourceOffset = 0;
    std::int64_t destinationOffset = 0;
    const std::int64_t rows = source.count() / rowLength;
    for (std::int64_t row = 0; row < rows; ++row) {
        const Src* from = sourceData + sourceOffset;
        Dst* to = destinationData + destinationOffset;
        // The span conversions and memcpy need neighbouring elements on both sides; a gap on
        // either side forces the element loop.
        if (sourceStep == 1 && destinationStep == 1) {
            convertRun(from, to, rowLength);
        } else {
            for (std::int64_t i = 0; i < rowLength; ++i) {
                to[i * destinationStep] = convertElement<Dst>(from[i * sourceStep]);
            }
        }
        // Advances the row index like an odometer. For shape {2, 3, 4} with strides {12, 4, 1},
        // the third step of the middle dimension brings its offset to 12; the wrap takes 4*3 off
        // again and the carry into the outer dimension adds 12. With rank 1 there is one row and
        // this loop does nothing.
        for (std::size_t k = rank - 1; k-- > 0;) {
            ++index[k];
            sourceOffset += source.strides()[k];
            destinationOffset += destination.strides()[k];
            if (index[k] < shape[k]) break;
            sourceOffset -= source.strides()[k] * shape[k];
            destinationOffset -= destination.strides()[k] * shape[k];
            index[k] = 0;
        }
    }
}

// Compares half-open byte ranges, so arrays that merely touch do not overlap. Padding and gaps
// count as part of a range, which means two interleaved arrays are reported as overlapping even if
// they share no element.
bool storageOverlaps(const MLMultiArray& a, const MLMultiArray& b) {
    auto aStart = reinterpret_cast<std::uintptr_t>(a.dataPointer());
    auto bStart = reinterpret_cast<std::uintptr_t>(b.dataPointer());
    return aStart < bStart + b.byteExtent() && bStart < aStart + a.byteExtent();
}

}  // namespace

// Stores the layout as given without checking it; the static factories validate the shape and work
// out count and extent first.
MLMultiArray::MLMultiArray(void* data, std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                           MLMultiArrayDataType dataType, std::int64_t count, std::int64_t extent,
                           Deallocator deallocator, bool ownsStorage)
    : data_(data),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType),
      count_(count),
      extent_(extent),
      deallocator_(std::move(deallocator)),
      ownsStorage_(ownsStorage) {}

// A view has no deallocator and leaves its memory alone. An array that has one calls it even when
// it is empty, in which case the pointer may be null.
MLMultiArray::~MLMultiArray() {
    if (deallocator_) deallocator_(data_);
}

std::vector<std::int64_t> MLMultiArray::denseStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    // Each stride is the product of the dimensions to its right: {2, 3, 4} gives {12, 4, 1}. A
    // zero dimension counts as 1 here so that it does not turn the outer strides into 0.
    for (std::size_t k = shape.size(); k-- > 1;) strides[k - 1] = strides[k] * std::max<std::int64_t>(shape[k], 1);
    return strides;
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    requireValidShape(shape);
    const std::int64_t count = checkedProduct(shape);
    std::size_t bytes = checkedByteCount(count, dataType);
    // Own storage is 64-byte aligned and a whole number of 64-byte granules, so
    // vector loops may read a full granule past the last element.
    constexpr std::size_t granule = 64;
    // Keeps the rounding below from wrapping around, which would turn a huge request into a tiny
    // allocation.
    if (bytes > std::numeric_limits<std::size_t>::max() - granule) throwLayoutError("the storage size overflows.");
    // Rounds up to whole granules: 100 bytes become 128. An empty array still gets 64, so its data
    // pointer is not null.
    bytes = std::max(granule, (bytes + granule - 1) / granule * granule);
    void* memory = std::aligned_alloc(granule, bytes);
    if (memory == nullptr) {
        throw MLModelError(MLModelError::Kind::generic,
                           "Failed to allocate " + numberText(static_cast<std::int64_t>(bytes)) +
                               " bytes for a multi-array.");
    }
    std::memset(memory, 0, bytes);
    // The strides have to be computed before the shape is moved into the new array.
    auto strides = denseStrides(shape);
    return std::shared_ptr<MLMultiArray>(new MLMultiArray(memory, std::move(shape), std::move(strides), dataType,
                                                          count, count, [](void* p) { std::free(p); }, true));
}

std::shared_ptr<MLMultiArray> MLMultiArray::makeOnZeroPages(std::vector<std::int64_t> shape,
                                                            MLMultiArrayDataType dataType) {
    requireValidShape(shape);
    const std::int64_t count = checkedProduct(shape);
    // mmap rejects a length of zero, so an empty array maps one byte.
    const std::size_t bytes = std::max<std::size_t>(checkedByteCount(count, dataType), 1);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw MLModelError(MLModelError::Kind::generic, "Failed to allocate " +
                                                            numberText(static_cast<std::int64_t>(bytes)) +
                                                            " bytes for a multi-array.");
    }
    auto strides = denseStrides(shape);
    // Unmapping needs the length as well as the address, so the deallocator captures the byte
    // count. No memset is needed because anonymous pages start out as zeros.
    return std::shared_ptr<MLMultiArray>(new MLMultiArray(memory, std::move(shape), std::move(strides), dataType,
                                                          count, count, [bytes](void* p) { ::munmap(p, bytes); },
                                                          true));
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(void* dataPointer, std::vector<std::int64_t> shape,
                                                 MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                                 Deallocator deallocator) {
    if (strides.size() != shape.size()) {
        throwLayoutError("the shape has " + numberText(static_cast<std::int64_t>(shape.size())) +
                         " dimensions but " + numberText(static_cast<std::int64_t>(strides.size())) +
                         " strides were given.");
    }
    requireValidShape(shape);
    for (std::size_t k = 0; k < strides.size(); ++k) {
        if (strides[k] < 0) {
            throwLayoutError("stride " + numberText(static_cast<std::int64_t>(k)) + " is negative (" +
                             numberText(strides[k]) + ").");
        }
    }
    const std::int64_t count = checkedProduct(shape);
    const std::int64_t extent = checkedExtent(shape, strides, count);
    // Called for its overflow check alone; with it passed, byteExtent can multiply without
    // checking.
    checkedByteCount(extent, dataType);
    if (dataPointer == nullptr && extent > 0) throwLayoutError("no memory was given for a non-empty array.");
    // Has to be read before the deallocator is moved away below.
    const bool owns = static_cast<bool>(deallocator);
    // The array is constructed before it takes the deallocator, so a failure
    // here (allocation of the object itself) leaves the memory with the caller.
    auto array = std::shared_ptr<MLMultiArray>(
        new MLMultiArray(dataPointer, std::move(shape), std::move(strides), dataType, count, extent, nullptr, owns));
    array->deallocator_ = std::move(deallocator);
    return array;
}

std::int64_t MLMultiArray::storageOffset(std::int64_t linearIndex) const {
    // Beyond rejecting bad indices, this ensures that no dimension is zero, so the remainder and
    // division below are defined.
    if (linearIndex < 0 || linearIndex >= count_) {
        throw std::out_of_range("Multi-array index " + numberText(linearIndex) + " is outside 0..<" +
                                numberText(count_) + ".");
    }
    std::int64_t offset = 0;
    // Peels off the innermost coordinate first. Index 5 in shape {2, 3} with strides {4, 1} gives
    // 5 % 3 = 2, adding 2, then 5 / 3 = 1, adding 1*4, for an offset of 6.
    for (std::size_t k = shape_.size(); k-- > 0;) {
        offset += (linearIndex % shape_[k]) * strides_[k];
        linearIndex /= shape_[k];
    }
    return offset;
}

std::int64_t MLMultiArray::storageOffset(const std::vector<std::int64_t>& indices) const {
    // The count test also turns away an empty index list for an empty shape, whose ranks would
    // otherwise match and yield offset 0.
    if (indices.size() != shape_.size() || count_ == 0) {
        throw std::out_of_range("Multi-array index of rank " + numberText(static_cast<std::int64_t>(indices.size())) +
                                " for an array of rank " + numberText(static_cast<std::int64_t>(shape_.size())) +
                                ".");
    }
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (indices[k] < 0 || indices[k] >= shape_[k]) {
            throw std::out_of_range("Multi-array index " + numberText(indices[k]) + " of dimension " +
                                    numberText(static_cast<std::int64_t>(k)) + " is outside 0..<" +
                                    numberText(shape_[k]) + ".");
        }
        offset += indices[k] * strides_[k];
    }
    return offset;
}

double MLMultiArray::valueAtOffset(std::int64_t offset) const noexcept {
    return withElementType(dataType_, [&](auto* tag) -> double {
        using T = std::remove_pointer_t<decltype(tag)>;
        return static_cast<double>(static_cast<const T*>(data_)[offset]);
    });
}

void MLMultiArray::setValueAtOffset(std::int64_t offset, double newValue) noexcept {
    withElementType(dataType_, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        // Narrowing can change the number, so value() need not return what was set: 0.1 stored as
        // float32 reads back slightly different.
        static_cast<T*>(data_)[offset] = fromDouble<T>(newValue);
    });
}

double MLMultiArray::value(std::int64_t linearIndex) const { return valueAtOffset(storageOffset(linearIndex)); }

void MLMultiArray::setValue(std::int64_t linearIndex, double newValue) {
    setValueAtOffset(storageOffset(linearIndex), newValue);
}

double MLMultiArray::value(const std::vector<std::int64_t>& indices) const {
    return valueAtOffset(storageOffset(indices));
}

void MLMultiArray::setValue(const std::vector<std::int64_t>& indices, double newValue) {
    setValueAtOffset(storageOffset(indices), newValue);
}

void copyElements(const MLMultiArray& source, MLMultiArray& destination) {
    if (source.shape() != destination.shape()) {
        std::string text = "Cannot copy a multi-array of shape [";
        for (std::size_t k = 0; k < source.shape().size(); ++k) text += (k ? ", " : "") + numberText(source.shape()[k]);
        text += "] into one of shape [";
        for (std::size_t k = 0; k < destination.shape().size(); ++k) {
            text += (k ? ", " : "") + numberText(destination.shape()[k]);
        }
        throw MLModelError(MLModelError::Kind::generic, text + "].");
    }
    // Also keeps empty shapes and zero-length rows away from the row loop, which would divide by
    // the row length.
    if (source.count() == 0) return;
    const bool sameLayout = source.dataType() == destination.dataType() && source.strides() == destination.strides();
    if (sameLayout && source.dataPointer() == destination.dataPointer()) return;
    // Dense does not mean C order: shape {2, 3} with strides {1, 2} qualifies too. Equal strides
    // make a block move correct for any such order, and memmove allows the two ranges to overlap
    // partly.
    if (sameLayout && source.isDense()) {
        std::memmove(destination.dataPointer(), source.dataPointer(), source.byteExtent());
        return;
    }
    if (storageOverlaps(source, destination)) {
        // Element order differs between the two layouts, so read everything first.
        auto snapshot = MLMultiArray::make(source.shape(), source.dataType());
        // The snapshot has fresh storage, so neither nested call finds an overlap and the
        // recursion stops there. It keeps the source's type, so values are converted once, on the
        // way to the destination.
        copyElements(source, *snapshot);
        copyElements(*snapshot, destination);
        return;
    }
    withElementType(source.dataType(), [&](auto* sourceTag) {
        using Src = std::remove_pointer_t<decltype(sourceTag)>;
        withElementType(destination.dataType(), [&](auto* destinationTag) {
            using Dst = std::remove_pointer_t<decltype(destinationTag)>;
            // When both are packed in C order the row boundaries do not matter, and the whole
            // array is converted as one run.
            if (isCOrderContiguous(source) && isCOrderContiguous(destination)) {
                convertRun(source.data<Src>(), destination.data<Dst>(), source.count());
            } else {
                copyRowsConverting<Src, Dst>(source, destination);
            }
        });
    });
}

}  // namespace coreml
