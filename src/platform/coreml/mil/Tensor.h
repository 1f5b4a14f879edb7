// Runtime values of the ML-program interpreter: dense row-major tensors whose
// float data is always held as float32 (the declared dtype is kept as a tag).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coreml::mil {

enum class DType { fp16, fp32, fp64, bf16, int4, int8, int16, int32, int64, uint1, uint2, uint3, uint4, uint6, uint8, uint16, uint32, uint64, boolean, string };

// How a DType is held at run time: every float as float32, every integer as
// int32, bool as one byte, string as std::string.
enum class Storage { f32, i32, u8, str };

Storage storageOf(DType);
const char* dtypeName(DType);                   // "fp16", "fp32", "int32", "bool", ...
std::optional<DType> dtypeFromName(std::string_view);
bool isFloat(DType);
bool isInteger(DType);
int bitWidth(DType);                            // bits per element as stored in a blob (0 for string)

using Shape = std::vector<int64_t>;
// The product of the dimensions; none when it does not fit in int64.
std::optional<int64_t> checkedElementCount(const Shape&);
// As checkedElementCount; throws std::length_error when the product overflows.
int64_t elementCount(const Shape&);
std::string shapeText(const Shape&);            // "[1, 80, 3000]"

class Tensor {                                   // cheap to copy: storage is shared and never mutated after an op returns
public:
    Tensor();                                    // empty fp32 placeholder (no elements, no storage)
    static Tensor zeros(DType, Shape);           // f32/i32/u8 storage, zero-filled
    static Tensor uninitialized(DType, Shape);   // as zeros() without the fill, for kernels that write every element
    static Tensor fromFloats(Shape, std::vector<float>, DType declared = DType::fp32);
    static Tensor fromInts(Shape, std::vector<int32_t>, DType declared = DType::int32);
    static Tensor fromBools(Shape, std::vector<uint8_t>);
    static Tensor fromString(std::string);

    DType dtype() const { return dtype_; }
    Storage storage() const { return storageOf(dtype_); }
    const Shape& shape() const { return shape_; }
    int64_t rank() const { return static_cast<int64_t>(shape_.size()); }
    int64_t count() const { return count_; }

    const float* f32() const;  float* mutableF32();   // mutable only on a tensor the kernel just created
    const int32_t* i32() const; int32_t* mutableI32();
    const uint8_t* u8() const;  uint8_t* mutableU8();
    const std::string& str() const;

    Tensor reshaped(Shape) const;                // shares storage
    Tensor withDType(DType) const;               // same storage class required; retags
    Tensor deepCopy() const;                     // own storage, for values handed to callers

    // For caches that share decoded weights between loads: the storage itself, and a
    // tensor over storage that holds elementCount(shape) elements of storageOf(dtype).
    const std::shared_ptr<void>& storageOwner() const { return data_; }
    static Tensor overStorage(DType, Shape, std::shared_ptr<void> storage);

    // Scalar / list helpers for op parameters (accept rank-0 or one-element tensors).
    double scalarDouble() const; int64_t scalarInt() const; bool scalarBool() const;
    std::vector<int64_t> intList() const;       // any rank, flattened
    std::vector<float> floatList() const;

private:
    void requireStorage(Storage, const char* accessor) const;

    DType dtype_ = DType::fp32;
    Shape shape_;
    int64_t count_ = 0;
    std::shared_ptr<void> data_;                 // float[], int32_t[] or uint8_t[] by storage()
    std::shared_ptr<const std::string> text_;
};

float roundToFp16(float);                        // round-to-nearest-even through _Float16, overflow -> ±inf
float roundToBf16(float);                        // round-to-nearest-even to the upper 16 bits
float fp16BitsToFloat(uint16_t);
uint16_t floatToFp16Bits(float);

}  // namespace coreml::mil
