/*
 * Converts between strided multi-arrays and C-ordered tensors in both directions. The strided
 * walks share one run iterator, which pairs a position in C order (the tensor side) with an
 * element offset into the array's memory, while small element readers convert the types. Reading
 * allocates a tensor of the declared type and fills it according to its storage kind; writing
 * needs an array whose shape already equals the tensor's. Where float32 data lies in the same
 * order on both sides, reading and building a new array use a block copy instead of the walk.
 * Strings are refused in both directions.
 */
#include "platform/coreml/mil/ArrayBridge.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace coreml::mil {

namespace {

// Calls body(logicalIndex, storageOffset, runLength, innerStride) for each innermost run
// of elements in C order, so the per-element work stays a tight loop.
template <typename Body>
void forEachRun(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides, Body body) {
    // Works like an odometer over the outer dimensions, adjusting the offset by one stride at a
    // time instead of recomputing it. Strides count elements, not bytes. Shape {2,3} with strides
    // {4,1} gives body(0, 0, 3, 1), then body(3, 4, 3, 1): the logical index moves by the run
    // length, the offset by the outer stride.
    const size_t rank = shape.size();
    if (rank == 0) {
        body(0, 0, 1, 1);
        return;
    }
    for (int64_t d : shape) {
        // A zero dimension means no elements at all. Without this exit, shape {0,3} would still
        // get one run of 3, since the loop calls body before it tests any index.
        if (d == 0) return;
    }
    const int64_t inner = shape[rank - 1];
    const int64_t innerStride = strides[rank - 1];
    std::vector<int64_t> index(rank, 0);
    int64_t offset = 0;
    int64_t logical = 0;
    while (true) {
        body(logical, offset, inner, innerStride);
        logical += inner;
        size_t d = rank - 1;
        while (d > 0) {
            --d;
            if (++index[d] < shape[d]) {
                offset += strides[d];
                break;
            }
            // This dimension is used up: take back the shape[d] - 1 steps added so far, then carry
            // into the next outer dimension. A carry out of dimension 0 ends the walk.
            offset -= strides[d] * (shape[d] - 1);
            index[d] = 0;
            if (d == 0) return;
        }
        // With one dimension there is no outer index to advance, so the single run was the whole
        // array.
        if (rank == 1) return;
    }
}

// Narrows float64 and int32 to float, so integers beyond 2^24 in magnitude may be rounded:
// 16777217 becomes 16777216.
float elementAsFloat(MLMultiArrayDataType type, const void* base, int64_t offset) {
    switch (type) {
        case MLMultiArrayDataType::float16: return static_cast<float>(static_cast<const _Float16*>(base)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[offset];
        case MLMultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(base)[offset]);
        case MLMultiArrayDataType::int32: return static_cast<float>(static_cast<const int32_t*>(base)[offset]);
    }
    return 0.0f;
}

// Truncates toward zero, saturating at the int32 range; NaN gives 0.
int32_t truncatedInt(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    // Both int32 limits are exact as doubles, so the comparisons are exact too. They must come
    // before the cast, because converting an out-of-range double to int32 is undefined: 3e9 gives
    // 2147483647, and -2.7 gives -2.
    if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// Reads int32 directly instead of through elementAsFloat, which would lose low bits of large
// values. The float types widen to double exactly before truncation.
int32_t elementAsInt(MLMultiArrayDataType type, const void* base, int64_t offset) {
    switch (type) {
        case MLMultiArrayDataType::int32: return static_cast<const int32_t*>(base)[offset];
        case MLMultiArrayDataType::float16: return truncatedInt(static_cast<float>(static_cast<const _Float16*>(base)[offset]));
        case MLMultiArrayDataType::float32: return truncatedInt(static_cast<const float*>(base)[offset]);
        case MLMultiArrayDataType::float64: return truncatedInt(static_cast<const double*>(base)[offset]);
    }
    return 0;
}

}  // namespace

MLMultiArrayDataType arrayTypeFor(DType declared) {
    switch (declared) {
        case DType::fp16: return MLMultiArrayDataType::float16;
        case DType::fp64: return MLMultiArrayDataType::float64;
        case DType::fp32:
        // Multi-arrays have no bf16 type; float32 represents every bf16 value exactly.
        case DType::bf16: return MLMultiArrayDataType::float32;
        default: return MLMultiArrayDataType::int32;
    }
}

Tensor tensorFromArray(const MLMultiArray& array, DType declared) {
    Tensor tensor = Tensor::uninitialized(declared, array.shape());
    const void* base = array.dataPointer();
    const MLMultiArrayDataType type = array.dataType();
    switch (tensor.storage()) {
        case Storage::f32: {
            float* out = tensor.mutableF32();
            // Raw bytes may be copied only if the array's memory order is the tensor's C order,
            // hence the comparison with the dense strides. Other layouts go through their strides
            // element by element.
            if (type == MLMultiArrayDataType::float32 && array.isDense() &&
                array.strides() == MLMultiArray::denseStrides(array.shape())) {
                if (tensor.count() > 0) std::memcpy(out, base, static_cast<size_t>(tensor.count()) * sizeof(float));
            } else {
                forEachRun(array.shape(), array.strides(), [&](int64_t logical, int64_t offset, int64_t n, int64_t stride) {
                    for (int64_t k = 0; k < n; ++k) out[logical + k] = elementAsFloat(type, base, offset + k * stride);
                });
            }
            // An fp16 or bf16 tensor is held as float32, so the copied values can carry more
            // precision than the declared type. Rounding comes after both copy paths and covers
            // either one.
            if (declared == DType::fp16) {
                for (int64_t i = 0; i < tensor.count(); ++i) out[i] = roundToFp16(out[i]);
            } else if (declared == DType::bf16) {
                for (int64_t i = 0; i < tensor.count(); ++i) out[i] = roundToBf16(out[i]);
            }
            break;
        }
        case Storage::i32: {
            int32_t* out = tensor.mutableI32();
            forEachRun(array.shape(), array.strides(), [&](int64_t logical, int64_t offset, int64_t n, int64_t stride) {
                for (int64_t k = 0; k < n; ++k) out[logical + k] = elementAsInt(type, base, offset + k * stride);
            });
            break;
        }
        case Storage::u8: {
            uint8_t* out = tensor.mutableU8();
            forEachRun(array.shape(), array.strides(), [&](int64_t logical, int64_t offset, int64_t n, int64_t stride) {
                // Compares as float because truncating first would turn 0.5 into false. NaN
                // compares unequal to zero and so becomes 1.
                for (int64_t k = 0; k < n; ++k) out[logical + k] = elementAsFloat(type, base, offset + k * stride) != 0.0f;
            });
            break;
        }
        case Storage::str: throw std::invalid_argument("a multi-array cannot feed a string input");
    }
    return tensor;
}

void writeTensor(const Tensor& tensor, MLMultiArray& array) {
    // The walk below uses the array's shape to index the tensor's data, so the shapes must be
    // equal before anything is read or written.
    if (array.shape() != tensor.shape()) {
        throw std::invalid_argument("shape " + shapeText(array.shape()) + " does not match the result's shape " +
                                    shapeText(tensor.shape()));
    }
    void* base = array.dataPointer();
    const MLMultiArrayDataType type = array.dataType();
    if (tensor.storage() == Storage::str) throw std::invalid_argument("a string cannot be written into a multi-array");
    std::vector<float> widened;
    const float* floats = nullptr;
    const int32_t* ints = nullptr;
    if (tensor.storage() == Storage::f32) {
        floats = tensor.f32();
    } else if (tensor.storage() == Storage::i32) {
        ints = tensor.i32();
    } else {
        // Byte storage is widened to floats so that the loop has two sources to deal with: one of
        // floats and ints is set and the other stays null. The vector is declared outside this
        // branch because floats points into it during the walk.
        widened.resize(static_cast<size_t>(tensor.count()));
        for (int64_t i = 0; i < tensor.count(); ++i) widened[i] = tensor.u8()[i];
        floats = widened.data();
    }
    forEachRun(array.shape(), array.strides(), [&](int64_t logical, int64_t offset, int64_t n, int64_t stride) {
        for (int64_t k = 0; k < n; ++k) {
            const int64_t at = offset + k * stride;
            const int64_t i = logical + k;
            switch (type) {
                case MLMultiArrayDataType::float16:
                    // Values too large for fp16 become infinity under IEEE rounding, for example
                    // 70000.
                    static_cast<_Float16*>(base)[at] = static_cast<_Float16>(floats ? floats[i] : static_cast<float>(ints[i]));
                    break;
                case MLMultiArrayDataType::float32:
                    static_cast<float*>(base)[at] = floats ? floats[i] : static_cast<float>(ints[i]);
                    break;
                case MLMultiArrayDataType::float64:
                    // Integers go straight to double, which holds every int32 exactly; a detour
                    // through float would not.
                    static_cast<double*>(base)[at] = floats ? floats[i] : static_cast<double>(ints[i]);
                    break;
                case MLMultiArrayDataType::int32:
                    static_cast<int32_t*>(base)[at] = ints ? ints[i] : truncatedInt(floats[i]);
                    break;
            }
        }
    });
}

std::shared_ptr<MLMultiArray> arrayFromTensor(const Tensor& tensor, MLMultiArrayDataType type) {
    auto array = MLMultiArray::make(tensor.shape(), type);
    // Storage::f32 also covers tensors declared fp16 or bf16, whose values are already floats. The
    // new array is dense, so its order matches the tensor's; other combinations need the
    // conversions in writeTensor.
    if (type == MLMultiArrayDataType::float32 && tensor.storage() == Storage::f32) {
        if (tensor.count() > 0) std::memcpy(array->dataPointer(), tensor.f32(), static_cast<size_t>(tensor.count()) * sizeof(float));
        return array;
    }
    writeTensor(tensor, *array);
    return array;
}

}  // namespace coreml::mil
