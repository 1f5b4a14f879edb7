// Moving values between plain lists and Core ML multi-arrays for the
// Supertonic models.
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velora::Supertonic3MultiArray {

// A dense float32 array of `shape` holding `values` in row-major order. Throws
// Supertonic3Error::invalidTensorShape (stage "makeFloat32") when the value
// count is not the shape's product (1 for an empty shape); creation failures
// of the array propagate unchanged.
std::shared_ptr<coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                  const std::vector<std::int64_t>& shape);
// The same for int32 values (stage "makeInt32").
std::shared_ptr<coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                const std::vector<std::int64_t>& shape);

// Every element in logical (row-major) order as a float, following the
// array's strides; dense arrays are read in one pass over their storage.
std::vector<float> extractFloats(const coreml::MLMultiArray& array);

// The first `count` of those elements (all when `count` is larger) appended
// to `out`, with no list of its own in between.
void appendFloats(const coreml::MLMultiArray& array, std::int64_t count, std::vector<float>& out);

}  // namespace velora::Supertonic3MultiArray
