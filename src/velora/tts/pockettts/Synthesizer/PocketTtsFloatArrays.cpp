/*
 * Copies the leading values of a model output into a plain float vector, by block copy where the
 * memory layout allows it and element by element otherwise.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsFloatArrays.h"

#include "velora/tts/pockettts/PocketTTSError.h"

#include <cstring>

namespace velora::PocketTtsSynthesizer {

std::vector<float> readFloatArray(const coreml::MLMultiArray& array, std::int64_t count, const std::string& what) {
    if (array.count() < count) {
        throw PocketTTSError::processingFailed(what + " has " + std::to_string(array.count()) + " values, expected " +
                                               std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    // A raw copy is right only when the elements are 32-bit and adjacent; otherwise value(i) has
    // to resolve the type and strides.
    if (array.dataType() == coreml::MLMultiArrayDataType::float32 && array.isDense()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
    }
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

}  // namespace velora::PocketTtsSynthesizer
