// Small model inputs every recogniser builds (token ids, lengths and prompt
// ids are int32 arrays of one or a few elements) and the reading of model
// outputs of any element type through their strides.
//
//   auto token = velora::RecognizerArrays::int32Filled({1, 1}, lastToken);
//   RecognizerArrays::requireRank3(encoded, "Encoder output");
//   float first = RecognizerArrays::rank3ElementAt(encoded, channel, 0);
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/dsp/HalfPrecision.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora::RecognizerArrays {

// A new int32 array of `shape` with every element `value`.
std::shared_ptr<coreml::MLMultiArray> int32Filled(std::vector<std::int64_t> shape, std::int32_t value);

// The named output of a prediction, or null when the model gave none (or
// there are no outputs at all).
std::shared_ptr<coreml::MLMultiArray> outputArray(const coreml::MLFeatureProvider& outputs, const std::string& name);
std::shared_ptr<coreml::MLMultiArray> outputArray(const std::shared_ptr<coreml::MLFeatureProvider>& outputs,
                                                  const std::string& name);

// A new float32 array of `shape` with every element 0.
std::shared_ptr<coreml::MLMultiArray> float32Zeros(std::vector<std::int64_t> shape);

// The element at a storage offset as a float: single precision as stored,
// half precision widened exactly, other types through the numeric subscript.
// No bounds check: for loops that walk the strides themselves. Inline, as
// decoders call it per logit.
inline float floatAtOffset(const coreml::MLMultiArray& array, std::int64_t storageOffset) {
    switch (array.dataType()) {
        case coreml::MLMultiArrayDataType::float32: return array.data<const float>()[storageOffset];
        case coreml::MLMultiArrayDataType::float16:
            return platform::dsp::float16BitsToFloat32(array.data<const std::uint16_t>()[storageOffset]);
        default: return static_cast<float>(array.valueAtOffset(storageOffset));
    }
}

// An array below rank 3 is ASRError::processingFailed
// "<what> needs rank 3, got rank <n>".
void requireRank3(const coreml::MLMultiArray& array, std::string_view what);

// Element (0, a, b) of an array of rank 3 or more, through its strides.
inline float rank3ElementAt(const coreml::MLMultiArray& array, std::int64_t a, std::int64_t b) {
    return floatAtOffset(array, a * array.strides()[1] + b * array.strides()[2]);
}

// Copies frame `t` of an encoder output [1, channels, frames] into `step` as a
// float32 [1, channels, 1] array, made on first use and kept for the next frames
// so a decoder step allocates nothing. Returns `step`.
const std::shared_ptr<coreml::MLMultiArray>& encoderFrameInto(const coreml::MLMultiArray& encoded, std::int64_t t,
                                                              std::shared_ptr<coreml::MLMultiArray>& step);

}  // namespace velora::RecognizerArrays
