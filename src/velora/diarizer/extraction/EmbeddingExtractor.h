// Runs the speaker-embedding model of the chunked diarizer: one window of
// 16 kHz audio and one activity mask per local speaker give one 256-value
// embedding per mask. Masks with too little activity get zeros without a
// model call.
//
//   velora::EmbeddingExtractor extractor(models.embeddingModel);
//   auto embeddings = extractor.getEmbeddings(window, masks, 10.0f);
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/AppLogger.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace velora {

class EmbeddingExtractor {
public:
    static constexpr std::size_t embeddingSize = 256;
    static constexpr std::size_t windowSamples = 160000;  // one waveform row: 10 s at 16 kHz
    static constexpr std::size_t waveformRows = 3;

    explicit EmbeddingExtractor(std::shared_ptr<coreml::MLModel> embeddingModel);

    // One embedding per mask, in mask order. The model sees "waveform"
    // [3, 160000] (audio shorter than 10 s repeated to fill row 0) and "mask"
    // [3, mask length] whose row 0 holds the mask's frames that cover real
    // audio, repeated to the full length. A mask whose values sum to less than
    // minActivityThreshold gets 256 zeros; so does a missing "embedding" output.
    // Errors: DiarizerError::processingFailed for masks of unequal length,
    // DiarizerError(embeddingExtractionFailed) for an output under 256 values,
    // DiarizerError(memoryAllocationFailed), and the model's own errors; no
    // partial result is returned.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

    // The mask frames that cover `audioCount` samples of a 10 s window,
    // rounded to the nearest frame, at most maskFrames.
    static std::size_t validFrames(std::size_t maskFrames, std::size_t audioCount);

private:
    void fillWaveformBuffer(std::span<const float> audio, coreml::MLMultiArray& buffer) const;
    void fillMask(const std::vector<float>& mask, std::size_t validCount, coreml::MLMultiArray& buffer) const;
    static std::vector<float> extractEmbeddingOptimized(const coreml::MLMultiArray& output, std::size_t speakerIndex);

    std::shared_ptr<coreml::MLModel> wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace velora
