/*
 * Flattens a model array into a dense vector of floats. The main function looks at shape and
 * strides to decide whether whole rows can be copied or converted at once, and otherwise falls
 * back to reading element by element. Both routes give the same logical order. Half-precision rows
 * go through a converter chosen once according to the processor.
 */
#include "velora/shared/MultiArrayFloats.h"

#include <algorithm>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>

namespace velora::MultiArrayFloats {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// Half to single precision, rows of `cols` values `rowStride` apart. F16C
// machines convert eight values per instruction; others go value by value.
__attribute__((target("avx,f16c"))) void convertHalfRowsF16C(const _Float16* from, float* to, std::int64_t rows,
                                                              std::int64_t cols, std::int64_t rowStride) {
    for (std::int64_t row = 0; row < rows; ++row) {
        const _Float16* source = from + row * rowStride;
        float* target = to + row * cols;
        std::int64_t i = 0;
        // Stops while a full group of eight remains, so no load reads past the row. With 20
        // columns it handles 0 to 15 here and leaves 16 to 19 to the next loop.
        for (; i + 8 <= cols; i += 8) {
            // Rows may start at any element, hence the unaligned load and store.
            _mm256_storeu_ps(target + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i))));
        }
        for (; i < cols; ++i) target[i] = static_cast<float>(source[i]);
    }
}

void convertHalfRowsPlain(const _Float16* from, float* to, std::int64_t rows, std::int64_t cols,
                          std::int64_t rowStride) {
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t i = 0; i < cols; ++i) to[row * cols + i] = static_cast<float>(from[row * rowStride + i]);
    }
}

// The processor reports F16C in CPUID leaf 1 (clang's feature test does not
// know the name); AVX also needs the system to keep its registers, which
// the compiler's own test checks.
bool supportsF16C() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
}

void convertHalfRows(const _Float16* from, float* to, std::int64_t rows, std::int64_t cols, std::int64_t rowStride) {
    // Tested once per process. The F16C version must only be reached through this check, since its
    // instructions fault on a processor without them.
    static const bool hasF16C = supportsF16C();
    if (hasF16C) {
        convertHalfRowsF16C(from, to, rows, cols, rowStride);
    } else {
        convertHalfRowsPlain(from, to, rows, cols, rowStride);
    }
}

}  // namespace

std::vector<float> viaSubscript(const MLMultiArray& array, std::int64_t count) {
    // A negative count gives an empty vector, and the loop below then does not run.
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

std::vector<float> floats(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // An array without dimensions keeps a count of 1 and, having no strides, is read by subscript.
    // A zero dimension makes the product 0 and gives an empty result.
    std::int64_t count = 1;
    for (auto dimension : shape) count *= dimension;
    if (count <= 0) return {};
    // Block copies need neighbouring columns to be adjacent in memory, which a last stride other
    // than 1 rules out.
    if (strides.empty() || strides.back() != 1) return viaSubscript(array, count);

    const std::size_t rank = shape.size();
    // Starts as one long row, which fits a dense array of any rank.
    std::int64_t rows = 1;
    std::int64_t cols = count;
    std::int64_t rowStride = count;
    // Leading dimensions of 1 are only ever indexed at 0, so their strides do not matter. Shape
    // {1, 3, 5} with strides {24, 8, 1} gives 3 rows of 5, 8 apart: row 2 is read from offset 16
    // and written at 10, dropping the padding.
    if (rank >= 2 && std::all_of(shape.begin(), shape.end() - 2, [](std::int64_t d) { return d == 1; })) {
        rows = shape[rank - 2];
        cols = shape[rank - 1];
        rowStride = strides[rank - 2];
    } else if (strides != MLMultiArray::denseStrides(shape)) {
        // Padding between blocks of a higher-rank array cannot be described by a single row
        // stride.
        return viaSubscript(array, count);
    }

    std::vector<float> values(static_cast<std::size_t>(count));
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32: {
            const float* source = array.data<float>();
            for (std::int64_t row = 0; row < rows; ++row) {
                std::memcpy(values.data() + row * cols, source + row * rowStride,
                            static_cast<std::size_t>(cols) * sizeof(float));
            }
            return values;
        }
        case MLMultiArrayDataType::float16: {
            convertHalfRows(array.data<_Float16>(), values.data(), rows, cols, rowStride);
            return values;
        }
        default: return viaSubscript(array, count);
    }
}

}  // namespace velora::MultiArrayFloats
