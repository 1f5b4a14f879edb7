#include "velora/asr/parakeet/LogitsArgmax.h"

#include <string>

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/ArrayText.h"

namespace velora::LogitsArgmax {

namespace {

template <class Element>
int64_t argmaxOfRow(const Element* row, int64_t width, int64_t stride) {
    int64_t best = 0;
    float bestValue = static_cast<float>(row[0]);
    for (int64_t i = 1; i < width; ++i) {
        float value = static_cast<float>(row[i * stride]);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

int64_t argmaxOfRowByValue(const coreml::MLMultiArray& logits, int64_t rowOffset, int64_t width, int64_t stride) {
    int64_t best = 0;
    double bestValue = logits.valueAtOffset(rowOffset);
    for (int64_t i = 1; i < width; ++i) {
        double value = logits.valueAtOffset(rowOffset + i * stride);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

void checkShape(const coreml::MLMultiArray& logits, int64_t frames) {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[1] < frames || (frames > 0 && shape[2] < 1)) {
        throw ASRError::processingFailed("Logits shape " + array_text::shapeList(shape) + " has no room for " +
                                         std::to_string(frames) + " frames");
    }
}

}  // namespace

std::vector<int64_t> argmaxPerFrame(const coreml::MLMultiArray& logits, int64_t frames) {
    if (frames <= 0) return {};
    checkShape(logits, frames);
    const int64_t width = logits.shape()[2];
    const int64_t rowStride = logits.strides()[1];
    const int64_t elementStride = logits.strides()[2];

    std::vector<int64_t> indices;
    indices.reserve(static_cast<size_t>(frames));
    for (int64_t row = 0; row < frames; ++row) {
        const int64_t offset = row * rowStride;
        switch (logits.dataType()) {
            case coreml::MLMultiArrayDataType::float32:
                indices.push_back(argmaxOfRow(logits.data<float>() + offset, width, elementStride));
                break;
            case coreml::MLMultiArrayDataType::float16:
                indices.push_back(argmaxOfRow(logits.data<_Float16>() + offset, width, elementStride));
                break;
            default: indices.push_back(argmaxOfRowByValue(logits, offset, width, elementStride)); break;
        }
    }
    return indices;
}

}  // namespace velora::LogitsArgmax
