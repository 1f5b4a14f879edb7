/*
 * Puts an AsrManager behind the interface through which the sliding-window recogniser decodes its
 * windows. The adapter forwards its calls to the manager it holds and keeps no state besides that
 * pointer. A manager is either made here from a configuration or supplied by the caller, and both
 * ways end in wrapAsrManager.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h"

namespace velora {

namespace {

class AsrManagerWindowRecognizer final : public SlidingWindowBatchRecognizer {
public:
    // The manager must not be null: the methods below use it without a check.
    explicit AsrManagerWindowRecognizer(std::shared_ptr<AsrManager> manager) : manager_(std::move(manager)) {}

    void loadModels(const AsrModels& models) override { manager_->loadModels(models); }
    // Acts on the shared manager itself, so anyone else holding it sees it cleaned up too.
    void cleanup() override { manager_->cleanup(); }
    int64_t decoderLayerCount() const override { return manager_->decoderLayerCount(); }
    int64_t sampleRate() const override { return manager_->config().sampleRate(); }

    AsrManager::ChunkTranscription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                                   const std::vector<int64_t>& previousTokens,
                                                   const std::optional<std::vector<int64_t>>& previousTokenTimestamps,
                                                   int64_t globalFrameOffset, bool isLastChunk,
                                                   std::optional<Language> language) override {
        // The caller owns decoderState, and the manager receives that very object by reference,
        // not a copy.
        return manager_->transcribeChunk(samples, decoderState, previousTokens, previousTokenTimestamps,
                                         globalFrameOffset, isLastChunk, language);
    }

    std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const override {
        return manager_->convertTokensToText(tokenIds);
    }
    std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                const std::vector<int64_t>& timestamps,
                                                const std::vector<float>& confidences) const override {
        // The interface has no counterpart for the manager's last argument, so an empty value is
        // passed.
        return manager_->createTokenTimings(tokenIds, timestamps, confidences, {});
    }
    float calculateConfidence(int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) const override {
        return manager_->calculateConfidence(tokenCount, isEmpty, tokenConfidences);
    }

private:
    std::shared_ptr<AsrManager> manager_;
};

}  // namespace

std::shared_ptr<SlidingWindowBatchRecognizer> makeAsrManagerWindowRecognizer(const ASRConfig& config) {
    return wrapAsrManager(AsrManager::create(config));
}

std::shared_ptr<SlidingWindowBatchRecognizer> wrapAsrManager(std::shared_ptr<AsrManager> manager) {
    return std::make_shared<AsrManagerWindowRecognizer>(std::move(manager));
}

}  // namespace velora
