// Slides the configured window over a recording, runs the segmentation model
// on batches of up to 32 windows and decodes its powerset scores into class
// log-probabilities and the activity of three window-local speakers.
//
//   velora::OfflineSegmentationProcessor processor;
//   auto output = processor.process(source, *models.segmentationModel, config,
//       [&](const velora::SegmentationChunk& chunk) { queue.push(chunk); return velora::SegmentationChunkContinuation::proceed; });
//
// Model: input "audio" float32 [B, 1, W]; output "segments" (else "log_probs",
// else the first array output) [B, F, K] or [F, K] as one window, raw scores or
// log-probabilities. One processor serves one run at a time.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"
#include "velora/diarizer/offline/SegmentationOutput.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioSampleSource.h"

#include <array>
#include <memory>
#include <vector>

namespace velora {

class OfflineSegmentationProcessor {
public:
    static constexpr int maxBatchSize = 32;
    static constexpr int localSpeakers = 3;
    // Local speakers active in each powerset class.
    static const std::array<std::vector<int>, 8> powerset;

    OfflineSegmentationProcessor();

    // Throws OfflineDiarizationError(noSpeechDetected) for empty audio,
    // processingFailed for an output that is missing or of a shape that does
    // not cover the batch, the model's errors unchanged, and the cancellation
    // error of the thread's token (checked before and after every batch and
    // before every prediction). The handler runs on this thread, in window order.
    SegmentationOutput process(const AudioSampleSource& audioSource, const coreml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config,
                               const SegmentationChunkHandler& chunkHandler = nullptr) const;

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace velora
