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

// Copies frame `t` of an encoder output [1, channels, frames] into `step` as a
// float32 [1, channels, 1] array, made on first use and kept for the next frames
// so a decoder step allocates nothing. Returns `step`.
const std::shared_ptr<coreml::MLMultiArray>& encoderFrameInto(const coreml::MLMultiArray& encoded, std::int64_t t,
                                                              std::shared_ptr<coreml::MLMultiArray>& step);

}  // namespace velora::RecognizerArrays
