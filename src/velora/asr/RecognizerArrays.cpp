/*
 * Allocates and fills the arrays handed to models, and fetches or copies out of the arrays they
 * return. Arrays made here are written as one contiguous run, while encoder outputs are read
 * through their strides.
 */
#include "velora/asr/RecognizerArrays.h"

#include "velora/asr/parakeet/ASRError.h"

#include <algorithm>
#include <string>

namespace velora::RecognizerArrays {

std::shared_ptr<coreml::MLMultiArray> int32Filled(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::int32);
    std::fill_n(array->data<std::int32_t>(), array->count(), value);
    return array;
}

std::shared_ptr<coreml::MLMultiArray> outputArray(const coreml::MLFeatureProvider& outputs, const std::string& name) {
    auto value = outputs.featureValue(name);
    // A missing name and a value that holds no array both reach the caller as null.
    if (!value) return nullptr;
    return value->multiArrayValue();
}

std::shared_ptr<coreml::MLMultiArray> outputArray(const std::shared_ptr<coreml::MLFeatureProvider>& outputs,
                                                  const std::string& name) {
    return outputs ? outputArray(*outputs, name) : nullptr;
}

std::shared_ptr<coreml::MLMultiArray> float32Zeros(std::vector<std::int64_t> shape) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), array->count(), 0.0f);
    return array;
}

void requireRank3(const coreml::MLMultiArray& array, std::string_view what) {
    if (array.shape().size() < 3) {
        throw ASRError::processingFailed(std::string(what) + " needs rank 3, got rank " +
                                         std::to_string(array.shape().size()));
    }
}

// The array needs rank 3, which requireRank3 can establish first, and `t` must be a valid frame,
// as neither is checked here.
const std::shared_ptr<coreml::MLMultiArray>& encoderFrameInto(const coreml::MLMultiArray& encoded, std::int64_t t,
                                                              std::shared_ptr<coreml::MLMultiArray>& step) {
    const std::int64_t channels = encoded.shape().at(1);
    // Reuse is decided by the element count alone, so a kept `step` has to be a float32 array from
    // an earlier call.
    if (!step || step->count() != channels) {
        step = coreml::MLMultiArray::make({1, channels, 1}, coreml::MLMultiArrayDataType::float32);
    }
    const auto& strides = encoded.strides();
    float* out = step->data<float>();
    if (encoded.dataType() == coreml::MLMultiArrayDataType::float32) {
        // Points at channel 0 of frame `t`. With strides [192512, 188, 1], channel 2 of frame 5
        // lies at 2 * 188 + 5 = 381.
        const float* in = encoded.data<float>() + t * strides[2];
        for (std::int64_t i = 0; i < channels; ++i) out[i] = in[i * strides[1]];
    } else {
        for (std::int64_t i = 0; i < channels; ++i) {
            out[i] = static_cast<float>(encoded.valueAtOffset(i * strides[1] + t * strides[2]));
        }
    }
    return step;
}

}  // namespace velora::RecognizerArrays
