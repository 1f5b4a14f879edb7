// Runs the powerset segmentation model on one window of 16 kHz audio and
// turns its per-frame scores for seven classes (nobody, one of three local
// speakers alone, or one of the three pairs) into three binary speaker tracks.
//
//   velora::SegmentationProcessor processor;
//   auto [segments, outputs] = processor.getSegments(window, *model, 160000);
//   bool secondSpeakerTalks = segments[0][frame][1] == 1.0f;
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/AppLogger.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace velora {

// [batch][frame][slot]: class scores before conversion, 0.0 or 1.0 per local
// speaker slot after it.
using SegmentTensor = std::vector<std::vector<std::vector<float>>>;

class SegmentationProcessor {
public:
    static constexpr std::size_t classCount = 7;
    static constexpr std::size_t slotCount = 3;

    struct Result {
        SegmentTensor segments;  // [1][frames][3]
        std::shared_ptr<coreml::MLFeatureProvider> featureProvider;
    };

    SegmentationProcessor();

    // The model sees the first chunkSize samples of `audioChunk`, zero-padded
    // when shorter, as "audio" [1, 1, chunkSize]. Its "segments" output must be
    // a [1, frames, 7] multi-array (frames at least 1), else
    // DiarizerError::processingFailed; allocation failures are
    // DiarizerError(memoryAllocationFailed) and the model's own errors pass
    // through.
    Result getSegments(std::span<const float> audioChunk, const coreml::MLModel& segmentationModel,
                       std::size_t chunkSize);

    // Class scores to slot activity: every frame takes its best class (the
    // lowest index among equal best scores) and the slots of that class. The
    // frame count of batch 0 holds for every batch; missing or empty rows, and
    // a best class outside the seven, give no active slot. Both paths give the
    // same tensor; the first fills an aligned scratch array and falls back to
    // the second when that cannot be had.
    SegmentTensor powersetConversionOptimized(const SegmentTensor& scores);
    static SegmentTensor powersetConversionFallback(const SegmentTensor& scores);

    // Which slots each class makes active.
    static const std::array<std::array<bool, slotCount>, classCount>& powersetTable();

private:
    SegmentTensor processSegmentsOptimized(const coreml::MLMultiArray& output);

    AppLogger logger_{"Segmentation"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace velora
