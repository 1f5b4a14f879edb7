// What the sliding-window recogniser asks of the batch recogniser that decodes
// its windows, so that it can be given a recogniser of any kind. The default
// (makeAsrManagerWindowRecognizer) is AsrManager itself.
#pragma once

#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/Language.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {

class SlidingWindowBatchRecognizer {
public:
    virtual ~SlidingWindowBatchRecognizer() = default;

    // As AsrManager's operations of the same names; may be called from any thread.
    virtual void loadModels(const AsrModels& models) = 0;
    virtual void cleanup() = 0;
    virtual int64_t decoderLayerCount() const = 0;
    virtual int64_t sampleRate() const = 0;
    virtual AsrManager::ChunkTranscription transcribeChunk(
        const std::vector<float>& samples, TdtDecoderState& decoderState, const std::vector<int64_t>& previousTokens,
        const std::optional<std::vector<int64_t>>& previousTokenTimestamps, int64_t globalFrameOffset,
        bool isLastChunk, std::optional<Language> language) = 0;
    virtual std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const = 0;
    virtual std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                        const std::vector<int64_t>& timestamps,
                                                        const std::vector<float>& confidences) const = 0;
    virtual float calculateConfidence(int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const = 0;
};

// Makes the batch recogniser of a sliding-window recogniser from the window configuration.
using SlidingWindowRecognizerFactory =
    std::function<std::shared_ptr<SlidingWindowBatchRecognizer>(const ASRConfig& config)>;

// An AsrManager made with `config` and no models, behind the interface.
std::shared_ptr<SlidingWindowBatchRecognizer> makeAsrManagerWindowRecognizer(const ASRConfig& config);

// The same around an existing recogniser (shared, not copied).
std::shared_ptr<SlidingWindowBatchRecognizer> wrapAsrManager(std::shared_ptr<AsrManager> manager);

}  // namespace velora
