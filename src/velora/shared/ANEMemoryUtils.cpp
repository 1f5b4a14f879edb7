/*
 * Computes a padded row layout, allocates or borrows storage for it, and moves values between
 * arrays whose strides may differ. calculateOptimalStrides sets the layout and outerElements its
 * size, which both the allocation and the bounds check of a view rely on. Element access that must
 * respect strides goes from logical C-order positions through rowStorageOffset to storage offsets,
 * either row by row or by way of forEachStorageRun. The fills and copies at the end take a block
 * operation where the layout permits and otherwise go element by element.
 */
#include "velora/shared/ANEMemoryUtils.h"

#include "platform/coreml/MLModelError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velora {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace ANEMemoryUtils {

const char* ANEMemoryError::what() const noexcept {
    switch (kind_) {
        case Kind::allocationFailed: return "ANEMemoryError.allocationFailed";
        case Kind::invalidShape: return "ANEMemoryError.invalidShape";
        case Kind::unsupportedDataType: return "ANEMemoryError.unsupportedDataType";
    }
    return "ANEMemoryError";
}

namespace {

// Any overflow yields the int64 maximum, so an oversized layout fails the byte check in
// createAlignedArray instead of wrapping round to a small size.
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::int64_t>::max();
    return product;
}

// stride(0) × shape(0): the storage the padded layout asks for; negative when a dimension is.
std::int64_t outerElements(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.empty()) return 0;
    return saturatingProduct(strides[0], shape[0]);
}

// Storage offset of the first element of logical row `row` (all dimensions but the last).
std::int64_t rowStorageOffset(const MLMultiArray& array, std::int64_t row) {
    // The shape must not be empty, because size() - 1 would wrap, and no outer dimension may be 0,
    // because each one is a divisor below.
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t offset = 0;
    // Peels off indices from the second-to-last dimension outwards. For shape {2, 3, 20} with
    // strides {96, 32, 1}, row 4 gives 4 % 3 = 1 (adds 32), then 1 % 2 = 1 (adds 96), so the
    // offset is 128. With one dimension the loop does not run and the offset is 0.
    for (std::size_t k = shape.size() - 1; k-- > 0;) {
        offset += (row % shape[k]) * strides[k];
        row /= shape[k];
    }
    return offset;
}

}  // namespace

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    const std::size_t rank = shape.size();
    std::vector<std::int64_t> strides(rank, 1);
    // A single dimension keeps stride 1 and gets no padding, since no further row follows it.
    if (rank < 2) return strides;
    const std::int64_t last = shape[rank - 1];
    // A last dimension of 20 becomes (20 + 15) / 16 * 16 = 32, while 16 stays 16. Zero and
    // negative values pass through unrounded.
    const std::int64_t padded = last > 0 ? (last + aneTileSize - 1) / aneTileSize * aneTileSize : last;
    strides[rank - 2] = padded;
    // The first k here is rank - 3, as the two innermost strides are already set. For {2, 3, 20},
    // strides[0] is 32 * 3 = 96.
    for (std::size_t k = rank - 2; k-- > 0;) strides[k] = saturatingProduct(strides[k + 1], shape[k + 1]);
    return strides;
}

std::size_t getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                 MLMultiArrayDataType dataType, bool zeroClear) {
    auto strides = calculateOptimalStrides(shape);
    // A negative dimension can make the product negative. Clamping it to 0 keeps the size
    // arithmetic valid and leaves judging the shape to MLMultiArray::make.
    const std::int64_t elements = std::max<std::int64_t>(outerElements(shape, strides), 0);
    std::int64_t bytes = 0;
    // The second test leaves headroom for the rounding below, which adds up to 63 bytes and must
    // not overflow.
    if (__builtin_mul_overflow(elements, static_cast<std::int64_t>(getElementSize(dataType)), &bytes) ||
        bytes > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(aneAlignment)) {
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    }
    const auto granule = static_cast<std::int64_t>(aneAlignment);
    // Three float16 elements take 6 bytes and get 64; {2, 3, 20} as float32 takes 192 * 4 = 768
    // bytes, already a multiple. The minimum of one granule gives even an empty array real
    // storage.
    bytes = std::max(granule, (bytes + granule - 1) / granule * granule);

    void* memory = nullptr;
    if (posix_memalign(&memory, aneAlignment, static_cast<std::size_t>(bytes)) != 0 || memory == nullptr) {
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    }
    if (zeroClear) std::memset(memory, 0, static_cast<std::size_t>(bytes));
    try {
        // The deleter must be free, the counterpart of posix_memalign. It runs only for memory
        // that an array has taken over, hence the separate free in the catch.
        return MLMultiArray::make(memory, shape, dataType, std::move(strides), [](void* p) { std::free(p); });
    } catch (...) {
        // The array never took the memory over.
        std::free(memory);
        throw;
    }
}

std::shared_ptr<MLMultiArray> createZeroCopyView(const MLMultiArray& source, std::int64_t offset,
                                                 const std::vector<std::int64_t>& shape,
                                                 const std::optional<std::vector<std::int64_t>>& strides) {
    if (offset < 0) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    auto viewStrides = strides.value_or(calculateOptimalStrides(shape));
    // Made at the source's start first: the platform checks the layout, and the
    // view's extent is then known before any pointer past the source is formed.
    auto probe = MLMultiArray::make(source.dataPointer(), shape, source.dataType(), viewStrides);
    // The larger of the two figures is used on both sides, so padding after the last row counts as
    // storage. By the outer products, a source of {2, 3, 20} has 96 * 2 = 192 elements and a {3,
    // 20} view needs 32 * 3 = 96, so offset 96 just fits.
    const std::int64_t viewElements = std::max(probe->extent(), outerElements(shape, viewStrides));
    const std::int64_t sourceElements = std::max(source.extent(), outerElements(source.shape(), source.strides()));
    // Subtracting avoids the overflow that offset + viewElements could cause, and the first test
    // keeps the difference from going negative.
    if (offset > sourceElements || viewElements > sourceElements - offset) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    auto* start = static_cast<std::byte*>(source.dataPointer()) + offset * static_cast<std::int64_t>(source.elementSize());
    return MLMultiArray::make(start, shape, source.dataType(), std::move(viewStrides));
}

void strideAwareCopy(const MLMultiArray& from, MLMultiArray& to) {
    // Two arrays without dimensions have nothing to copy, and returning here protects the back()
    // calls below. If only one shape is empty, the shape comparison throws.
    if (from.shape().empty() && to.shape().empty()) return;
    if (from.shape() != to.shape() || from.dataType() != to.dataType()) {
        throw std::invalid_argument("strideAwareCopy needs two arrays of the same shape and data type.");
    }
    if (from.strides().back() != 1 || to.strides().back() != 1) {
        throw std::invalid_argument("strideAwareCopy needs an innermost stride of 1 on both arrays.");
    }
    // Must precede the row count below, which divides by the last dimension.
    if (from.count() == 0) return;
    // Equal strides put each element at the same offset on both sides, so one move carries the
    // rows together with any gaps between them.
    if (from.strides() == to.strides()) {
        std::memmove(to.dataPointer(), from.dataPointer(), std::min(from.byteExtent(), to.byteExtent()));
        return;
    }
    const std::size_t elementSize = from.elementSize();
    const std::int64_t rowLength = from.shape().back();
    const std::size_t rowBytes = static_cast<std::size_t>(rowLength) * elementSize;
    const auto* source = static_cast<const std::byte*>(from.dataPointer());
    auto* destination = static_cast<std::byte*>(to.dataPointer());
    const std::int64_t rows = from.count() / rowLength;
    for (std::int64_t row = 0; row < rows; ++row) {
        // The row number is shared, but each side turns it into its own storage offset, so a
        // tightly packed source can fill a padded destination and the reverse.
        std::memmove(destination + rowStorageOffset(to, row) * static_cast<std::int64_t>(elementSize),
                     source + rowStorageOffset(from, row) * static_cast<std::int64_t>(elementSize), rowBytes);
    }
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    }
    // Zero filling is skipped because the element copy overwrites the values. Padding between rows
    // is therefore left indeterminate.
    auto destination = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    // Element for element through both layouts, so rows that are not a multiple
    // of 16 long land in the padded rows where they belong. Rounds to nearest even.
    coreml::copyElements(source, *destination);
    return destination;
}

namespace detail {

void forEachStorageRun(const MLMultiArray& array, std::int64_t begin, std::int64_t end,
                       const std::function<void(std::int64_t, std::int64_t, std::int64_t)>& body) {
    // An empty range must return before the divisions below, since the last dimension may be 0.
    // Callers keep the range within 0 ... count.
    if (array.shape().empty() || begin >= end) return;
    const std::int64_t rowLength = array.shape().back();
    const std::int64_t step = array.strides().back();
    for (std::int64_t index = begin; index < end;) {
        const std::int64_t row = index / rowLength;
        const std::int64_t column = index % rowLength;
        const std::int64_t rowStart = rowStorageOffset(array, row);
        if (step == 1) {
            // A run stops at the end of its row, as padding may follow. For shape {2, 20} with
            // strides {32, 1}, the range 15 ..< 25 gives body(15, 15, 5) and then body(32, 20, 5).
            const std::int64_t length = std::min(rowLength - column, end - index);
            body(rowStart + column, index, length);
            index += length;
        } else {
            // With any other innermost stride, neighbours are not adjacent in storage, so each
            // element is its own run.
            body(rowStart + column * step, index, 1);
            ++index;
        }
    }
}

}  // namespace detail

}  // namespace ANEMemoryUtils

namespace {

template <typename T>
void fillWith(MLMultiArray& array, T value) {
    // Writes count() consecutive elements from the start of storage, which is correct only for a
    // dense array; resetData checks that first.
    std::fill_n(array.data<T>(), array.count(), value);
}

std::int32_t toInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

void resetData(MLMultiArray& array, double value) {
    if (array.count() > 0 && array.isDense()) {
        // All-zero bytes represent zero in each of the element types, so no switch is needed. A
        // value of -0.0 also lands here and is stored as +0.
        if (value == 0) {
            std::memset(array.dataPointer(), 0, array.byteExtent());
            return;
        }
        switch (array.dataType()) {
            case MLMultiArrayDataType::int32: fillWith(array, toInt32(value)); return;
            case MLMultiArrayDataType::float64: fillWith(array, value); return;
            case MLMultiArrayDataType::float32: fillWith(array, static_cast<float>(value)); return;
            // A nonzero float16 fill leaves the switch for the element loop below, where
            // setValueAtOffset takes the double.
            case MLMultiArrayDataType::float16: break;
        }
    }
    ANEMemoryUtils::detail::forEachStorageRun(array, 0, array.count(),
                                              [&](std::int64_t storage, std::int64_t, std::int64_t length) {
                                                  for (std::int64_t i = 0; i < length; ++i) {
                                                      array.setValueAtOffset(storage + i, value);
                                                  }
                                              });
}

void copyData(MLMultiArray& array, const MLMultiArray& from) {
    // Checking only the destination for density is enough, because the source has just been found
    // to have the same shape and strides.
    if (from.dataType() == array.dataType() && from.shape() == array.shape() && from.strides() == array.strides() &&
        array.isDense()) {
        std::memmove(array.dataPointer(), from.dataPointer(), array.byteExtent());
        return;
    }
    if (from.count() < array.count()) {
        throw std::invalid_argument("copyData needs a source with at least as many elements as the destination.");
    }
    // Read everything before writing: the two may share storage.
    std::vector<double> values(static_cast<std::size_t>(array.count()));
    // Positions are logical, so shapes and types may differ: a {4} source fills a {2, 2}
    // destination in C order, and surplus source elements are ignored. A double represents each
    // int32, float16 and float32 value exactly.
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = from.value(i);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, values[static_cast<std::size_t>(i)]);
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    // The volatile sink stops the compiler from discarding the two reads as unused.
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

}  // namespace velora
