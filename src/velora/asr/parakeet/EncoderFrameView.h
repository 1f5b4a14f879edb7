// A strided, copy-free view over one chunk's encoder output, in either layout
// [1, hidden, time] or [1, time, hidden], that copies one frame at a time into
// the joint network's reused input buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/coreml/MLMultiArray.h"

namespace velora {

class EncoderFrameView {
public:
    // Checks the encoder output: rank 3, batch 1, one axis of
    // `expectedHiddenSize` ([1, hidden, time] wins when both fit), at least one
    // usable frame (min(time length, validLength)), 32-bit floats. Each failure
    // is ASRError::processingFailed with a text naming the check. The view keeps
    // the array alive.
    EncoderFrameView(std::shared_ptr<coreml::MLMultiArray> encoderOutput, int64_t validLength,
                     int64_t expectedHiddenSize);

    // Copies frame `index` (0 ..< count) into `destination`, one element every
    // `destinationStride` floats.
    void copyFrame(int64_t index, float* destination, int64_t destinationStride) const;

    int64_t hiddenSize() const { return hiddenSize_; }
    int64_t count() const { return count_; }
    const std::shared_ptr<coreml::MLMultiArray>& array() const { return array_; }
    int timeAxis() const { return timeAxis_; }
    int hiddenAxis() const { return hiddenAxis_; }
    int64_t timeStride() const { return timeStride_; }

private:
    int64_t hiddenSize_;
    int64_t count_ = 0;
    std::shared_ptr<coreml::MLMultiArray> array_;
    int timeAxis_ = 2;
    int hiddenAxis_ = 1;
    int64_t timeStride_ = 0;
    int64_t hiddenStride_ = 0;
    const float* basePointer_ = nullptr;
};

}  // namespace velora
