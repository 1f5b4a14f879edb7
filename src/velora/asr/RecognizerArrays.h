// Small model inputs every recogniser builds: token ids, lengths and prompt
// ids are int32 arrays of one or a few elements.
//
//   auto token = velora::RecognizerArrays::int32Filled({1, 1}, lastToken);
#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velora::RecognizerArrays {

// A new int32 array of `shape` with every element `value`.
std::shared_ptr<coreml::MLMultiArray> int32Filled(std::vector<std::int64_t> shape, std::int32_t value);

}  // namespace velora::RecognizerArrays
