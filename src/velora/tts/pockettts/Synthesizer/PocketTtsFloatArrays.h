// Float values out of model output arrays of either precision and any layout.
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velora::PocketTtsSynthesizer {

// The first `count` values (in C order, through the strides) of a 32- or
// 16-bit float array; one block copy for a dense 32-bit array. Throws
// PocketTTSError naming `what` when the array holds fewer.
std::vector<float> readFloatArray(const coreml::MLMultiArray& array, std::int64_t count, const std::string& what);

}  // namespace velora::PocketTtsSynthesizer
