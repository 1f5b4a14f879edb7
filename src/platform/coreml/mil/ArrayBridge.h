// Moves values between caller multi-arrays (any of their four element types,
// any strides) and the interpreter's dense tensors.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/mil/Tensor.h"

#include <memory>

namespace coreml::mil {

// Reads every element through the array's strides into a dense tensor held as
// `declared` requires (floats widen, floats to integers truncate toward zero, any
// number to bool is "not zero"). fp16/bf16 targets are rounded to that precision.
Tensor tensorFromArray(const MLMultiArray& array, DType declared);

// Writes a tensor into an existing array of the same shape, in the array's type
// and through its strides. Throws std::invalid_argument when the shapes differ.
void writeTensor(const Tensor& tensor, MLMultiArray& array);

// A new dense array of `type` holding the tensor.
std::shared_ptr<MLMultiArray> arrayFromTensor(const Tensor& tensor, MLMultiArrayDataType type);

// The array type a declared element type is returned as when the description says nothing.
MLMultiArrayDataType arrayTypeFor(DType declared);

}  // namespace coreml::mil
