#include "velora/asr/RecognizerArrays.h"

#include <algorithm>

namespace velora::RecognizerArrays {

std::shared_ptr<coreml::MLMultiArray> int32Filled(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::int32);
    std::fill_n(array->data<std::int32_t>(), array->count(), value);
    return array;
}

}  // namespace velora::RecognizerArrays
