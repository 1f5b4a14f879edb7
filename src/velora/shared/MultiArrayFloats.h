// Model outputs as plain floats: an array's values in logical row-major
// order, whatever its element type and row padding.
//
//   std::vector<float> preds = velora::MultiArrayFloats::floats(*output);
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <vector>

namespace velora::MultiArrayFloats {

// A strided block copy for Float32 and Float16 matrices (rows may be padded),
// element by element for other types and layouts.
std::vector<float> floats(const coreml::MLMultiArray& array);
// The first `count` logical elements, one at a time through the strides.
std::vector<float> viaSubscript(const coreml::MLMultiArray& array, std::int64_t count);

}  // namespace velora::MultiArrayFloats
