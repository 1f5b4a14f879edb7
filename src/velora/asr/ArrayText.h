// How the recognisers' error texts write shapes and element types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/coreml/MLMultiArray.h"

namespace velora::array_text {

// "[1, 1024, 188]"
std::string shapeList(const std::vector<int64_t>& shape);
// "1x640x2"
std::string dimensions(const std::vector<int64_t>& shape);
// The platform's numeric code, e.g. "65552" for 16-bit floats.
std::string dataType(coreml::MLMultiArrayDataType type);

}  // namespace velora::array_text
