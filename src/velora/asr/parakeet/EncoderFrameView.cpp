/*
 * Serves single encoder frames out of a rank 3 float array without first rearranging it.
 * Construction does the layout work once: it finds which axis holds the hidden values, caches both
 * strides and the data pointer, and throws before a half-checked view can exist. Copying then
 * needs only pointer arithmetic on those cached values, and the pointer stays usable because the
 * view shares ownership of the array.
 */
#include "velora/asr/parakeet/EncoderFrameView.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/ArrayText.h"

namespace velora {

namespace {

bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<coreml::MLMultiArray> encoderOutput, int64_t validLength,
                                   int64_t expectedHiddenSize)
    : hiddenSize_(expectedHiddenSize), array_(std::move(encoderOutput)) {
    if (!array_) throw ASRError::processingFailed("Invalid encoder output shape: []");
    const auto& shape = array_->shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + array_text::shapeList(shape));
    }
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + array_text::shapeList(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    timeStride_ = array_->strides()[timeAxis_];
    hiddenStride_ = array_->strides()[hiddenAxis_];
    // The smaller bound wins: 188 time steps with a `validLength` of 120 give 120 frames, and a
    // `validLength` of 0 or less is caught by the next check.
    count_ = std::min(shape[timeAxis_], validLength);
    if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array_->dataType() != coreml::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         array_text::dataType(array_->dataType()));
    }
    // Arrays of the model layer never have negative strides, so frame 0 always
    // sits at the data pointer.
    basePointer_ = array_->data<float>();
}

void EncoderFrameView::copyFrame(int64_t index, float* destination, int64_t destinationStride) const {
    if (index < 0 || index >= count_) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    // With shape [1, 1024, 188] and packed strides [192512, 188, 1], frame 5 starts 5 floats in
    // and its values lie 188 floats apart.
    const float* source = basePointer_ + index * timeStride_;
    // A zero stride would fill the destination with one repeated float.
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");

    // Only when both sides are packed is the frame one solid block; memmove, unlike memcpy, allows
    // the two ranges to overlap.
    if (hiddenStride_ == 1 && destinationStride == 1) {
        if (source != destination) std::memmove(destination, source, static_cast<size_t>(hiddenSize_) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < hiddenSize_; ++i) destination[i * destinationStride] = source[i * hiddenStride_];
}

}  // namespace velora
