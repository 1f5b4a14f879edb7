/*
 * Turns a block of logits into one vocabulary index per frame. After the shape check, a row is
 * viewed in place when its 32-bit floats are adjacent, or else gathered into a scratch vector.
 * Both forms go through the same arg-max rule, so type and stride do not change how ties or NaN
 * are handled. Offsets come from the array's strides rather than its shape, which keeps padded
 * rows working.
 */
#include "velora/asr/parakeet/LogitsArgmax.h"

#include <span>
#include <string>

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/ArrayText.h"
#include "velora/asr/RecognizerArgMax.h"

namespace velora::LogitsArgmax {

namespace {

// A row's logits as floats, whatever their type or stride.
void readLogitsRow(const coreml::MLMultiArray& logits, int64_t rowOffset, int64_t width, int64_t stride,
                   std::vector<float>& row) {
    // The caller passes the same vector for each row, so after the first one this reuses its
    // storage.
    row.resize(static_cast<size_t>(width));
    for (int64_t i = 0; i < width; ++i) {
        // Row offset 10 and stride 2 put logit 3 at element 16.
        const int64_t offset = rowOffset + i * stride;
        switch (logits.dataType()) {
            case coreml::MLMultiArrayDataType::float32: row[static_cast<size_t>(i)] = logits.data<float>()[offset]; break;
            case coreml::MLMultiArrayDataType::float16:
                row[static_cast<size_t>(i)] = static_cast<float>(logits.data<_Float16>()[offset]);
                break;
            default: row[static_cast<size_t>(i)] = static_cast<float>(logits.valueAtOffset(offset)); break;
        }
    }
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
    // Zero or fewer frames give an empty result before the shape is even looked at.
    if (frames <= 0) return {};
    checkShape(logits, frames);
    const int64_t width = logits.shape()[2];
    const int64_t rowStride = logits.strides()[1];
    const int64_t elementStride = logits.strides()[2];

    // The first logit stands unless a later one is larger: a NaN there is kept.
    constexpr auto rule = RecognizerArgMax::Rule::firstValueStandsUnlessBeaten;
    const bool contiguousFloat32 = logits.dataType() == coreml::MLMultiArrayDataType::float32 && elementStride == 1;
    std::vector<int64_t> indices;
    indices.reserve(static_cast<size_t>(frames));
    std::vector<float> row;
    for (int64_t frame = 0; frame < frames; ++frame) {
        // With a width of 1000 padded to a row stride of 1024, frame 2 starts at element 2048, not
        // 2000.
        const int64_t offset = frame * rowStride;
        std::span<const float> scores;
        if (contiguousFloat32) {
            scores = std::span<const float>(logits.data<float>() + offset, static_cast<size_t>(width));
        } else {
            readLogitsRow(logits, offset, width, elementStride, row);
            scores = row;
        }
        // The span covers one row, so the index counts from that row's start and needs no offset
        // removed.
        indices.push_back(static_cast<int64_t>(RecognizerArgMax::indexOfLargest(scores, rule)));
    }
    return indices;
}

}  // namespace velora::LogitsArgmax
