// Turns segmented audio into speaker embeddings: filterbank features per
// window in batches, one frame-weight mask per local speaker, one embedding
// per usable mask, and PLDA features for every embedding.
//
//   velora::OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
//                                               velora::PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
//   auto embeddings = extractor.extractEmbeddings(source, [&] { return queue.pop(); });
//
// FBank model: input "audio" float32 (one window, zero-padded) → output
// "fbank_features", rank 4 with bins on dimension 2 and frames on dimension 3
// for the silence-aware recentring. Embedding model: "fbank_features" and
// "weights" (the mask resampled to the input's length) → "embedding".
// One extraction at a time per extractor.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"
#include "velora/diarizer/offline/PLDATransform.h"
#include "velora/diarizer/offline/SegmentationOutput.h"
#include "velora/diarizer/offline/TimedEmbedding.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioSampleSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

// The next decoded window, or none once the segmentation has finished; throws
// the segmentation's error.
using SegmentationChunkSource = std::function<std::optional<SegmentationChunk>()>;

class OfflineEmbeddingExtractor {
public:
    // Throws OfflineDiarizationError(processingFailed) with the logged text when
    // a model lacks one of the features above.
    OfflineEmbeddingExtractor(std::shared_ptr<const coreml::MLModel> fbankModel,
                              std::shared_ptr<const coreml::MLModel> embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    // Embeddings in window order, then local slot order. Checks the thread's
    // cancellation token once per chunk; every failure ends the call.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const SegmentationChunkSource& segmentationStream) const;
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const SegmentationOutput& segmentation) const;
    std::vector<TimedEmbedding> extractEmbeddings(std::span<const float> audio,
                                                  const SegmentationOutput& segmentation) const;

    // One embedding of [startSeconds, endSeconds): the span repeated to fill a
    // window, weighted as a whole. Throws processingFailed for an empty span.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    const std::vector<std::int64_t>& fbankInputShape() const noexcept { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const noexcept { return weightInputShape_; }
    std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
    int weightFrameCount() const noexcept { return weightFrameCount_; }
    int modelBatchLimit() const noexcept { return modelBatchLimit_; }

    // Shape helpers for flexible model inputs.
    static std::int64_t resolveElementCount(const coreml::MLFeatureDescription* constraint, std::int64_t fallback);
    static int dimensionHint(const coreml::MLFeatureDescription& constraint);
    static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& dimensions,
                                                    const std::vector<std::int64_t>& fallback);
    static std::vector<std::int64_t> sanitizedShape(const coreml::MLFeatureDescription& constraint,
                                                    const std::vector<std::int64_t>& fallback);
    // `values` repeated cyclically to exactly `length` values (zeros when empty).
    static std::vector<float> tiledWindow(std::span<const float> values, std::size_t length);

private:
    class Run;

    std::shared_ptr<coreml::MLMultiArray> prepareFbankInput(const float* samples, std::int64_t length) const;
    std::shared_ptr<coreml::MLMultiArray> prepareWeightsInput(std::span<const float> weights) const;
    std::vector<std::shared_ptr<coreml::MLMultiArray>> runFbankBatch(
        const std::vector<std::shared_ptr<coreml::MLMultiArray>>& audioArrays) const;
    std::shared_ptr<coreml::MLMultiArray> runFbankModel(const std::shared_ptr<coreml::MLMultiArray>& audioArray) const;
    std::vector<float> runEmbeddingModel(const std::shared_ptr<coreml::MLMultiArray>& fbankFeatures,
                                         const std::shared_ptr<coreml::MLMultiArray>& weightsArray) const;
    static void recenterOnSignal(coreml::MLMultiArray& features, const coreml::MLMultiArray& audio);
    void performEmbeddingWarmup() const;
    std::int64_t windowSamples() const;

    std::shared_ptr<const coreml::MLModel> fbankModel_;
    std::shared_ptr<const coreml::MLModel> embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 0;
    int weightFrameCount_ = 0;
    int modelBatchLimit_ = 1;
};

}  // namespace velora
