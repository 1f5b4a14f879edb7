// The English Nemotron 0.6B cache-aware streaming recogniser: loads one model
// set (int8 encoder with explicit caches, prediction network, joint network
// and, when present, a fused prediction-plus-joint network), takes 16 kHz
// audio in pieces of any length, decodes every complete chunk as it arrives
// and keeps the stream's token ids and timings.
//
//   velora::StreamingNemotronAsrManager recogniser(std::nullopt, velora::NemotronChunkSize::ms560);
//   recogniser.loadModels();                       // from the model cache, fetched when missing
//   recogniser.setPartialCallback([](const std::string& text) { show(text); });
//   recogniser.appendAudio(buffer);
//   recogniser.processBufferedAudio();
//   auto [text, timings] = recogniser.finishWithTokenTimings();
//
// One mutex serialises the operations; the partial callback is called with it
// released (between chunks), so it may call back into the recogniser.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    // Opens one compiled model bundle; MLModel::load unless a test serves its own.
    using ModelLoader = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Seconds of stream time one encoder frame stands for.
    static constexpr double frameSeconds = 0.08;
    // Tokens one encoder frame may emit before decoding moves on.
    static constexpr int maxSymbolsPerFrame = 10;
    static constexpr std::string_view allZeroEncoderMessage =
        "Nemotron int8 encoder returned all-zero output on a load-time probe — the ANE program did not "
        "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start "
        "failure in issue #739; re-download or update the encoder model.";

    // Without a configuration: CPU and Neural Engine, low-precision accumulation
    // allowed. The chunk size picks the hub repository (2240 ms when none).
    explicit StreamingNemotronAsrManager(std::optional<coreml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt,
                                         ModelLoader modelLoader = nullptr);

    // Loads the model folder: "metadata.json" when present (a broken one stops
    // loading before any model is touched; a geometry the recogniser cannot run
    // is ASRError::processingFailed), the encoder "encoder/encoder_int8.mlmodelc",
    // "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc" when
    // present, and "tokenizer.json"; then probes the encoder
    // (ASRError::encoderInstantiationFailed when it gives only zeros).
    void loadModels(const std::filesystem::path& from);
    // Through the model cache ($XDG_DATA_HOME/Velora/Models unless `to` is
    // given), fetching the requested chunk size's repository when files are
    // missing and once more after a load failure.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels() override;

    // Buffers the buffer's audio as 16 kHz mono samples; needs no models.
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Appends and decodes every complete chunk; always returns "" (text arrives
    // through the callback, getPartialTranscript() and finish()).
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    void processBufferedAudio() override;
    // Pads the buffered tail to one chunk, decodes it and returns the stream's
    // text; clears the tokens but keeps caches, decoder state and frame base.
    std::string finish() override;
    FinishResult finishWithTokenTimings();
    // Forgets the stream and resets the caches; a failure is only logged.
    void reset() override;
    // reset(), then releases the models; configuration and callback stay.
    void cleanup() noexcept override;

    void setPartialCallback(PartialTranscriptCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;
    // "Nemotron 0.6B (<chunkMs>ms)".
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    coreml::MLModelConfiguration mlConfiguration() const;
    // The chunk size asked for at construction (none: the 2240 ms repository).
    std::optional<NemotronChunkSize> requestedChunkSize() const noexcept { return requestedChunkSize_; }
    std::int64_t absoluteFrameBase() const;
    std::int64_t processedChunks() const;

    // Whether the encoder, run once on a fixed probe input with the current
    // caches, gives any element that is not zero (NaN counts as non-zero).
    bool encoderProducesNonZeroOutput();

    // [1, M, totalFrames] float: the cached frames first, then mel's frames
    // from `preEncodeCache` on, as many as fit; the rest zeros.
    static std::shared_ptr<coreml::MLMultiArray> prependMelCache(const coreml::MLMultiArray& mel,
                                                                 const coreml::MLMultiArray* melCache,
                                                                 std::int64_t preEncodeCache,
                                                                 std::int64_t totalFrames);
    // The last min(T, preEncodeCache) frames of mel.
    static std::shared_ptr<coreml::MLMultiArray> extractMelCache(const coreml::MLMultiArray& mel,
                                                                 std::int64_t preEncodeCache);
    // Frame t of encoded [1, D, E] as [1, D, 1].
    static std::shared_ptr<coreml::MLMultiArray> extractEncoderStep(const coreml::MLMultiArray& encoded,
                                                                    std::int64_t timeIndex);
    // Position 0 of the last dimension of a prediction output [1, H, U] as [1, H, 1].
    static std::shared_ptr<coreml::MLMultiArray> sliceDecoderOutput(const coreml::MLMultiArray& decoderOutput);

private:
    // The decoding state of one chunk, kept apart until the chunk is done.
    struct Decoded {
        std::int32_t token;
        std::shared_ptr<coreml::MLMultiArray> h;
        std::shared_ptr<coreml::MLMultiArray> c;
        bool emitted = false;
        // The prediction network's answer to token, h and c (what the joint
        // takes, and its new state); none until asked, dropped when a token is emitted.
        std::shared_ptr<coreml::MLMultiArray> decoderStep;
        std::shared_ptr<coreml::MLMultiArray> predictedH;
        std::shared_ptr<coreml::MLMultiArray> predictedC;
    };

    void loadFromFolder(const std::filesystem::path& folder);
    void requireModels(bool needTokenizer) const;
    void resetStates();
    void resetStream();
    void releaseModels();
    // Decodes every whole chunk of the buffer, calling the callback between chunks.
    void runChunkLoop(std::unique_lock<std::mutex>& lock);
    // One chunk; returns the transcript for the callback when the chunk emitted tokens.
    std::optional<std::string> processChunk(std::span<const float> samples);
    void decodeFrame(const std::shared_ptr<coreml::MLMultiArray>& step, Decoded& state, std::int64_t frame);
    // The scores of one decoding step: the fused model's, or the joint's over the prediction network's output.
    struct StepOutput {
        std::shared_ptr<coreml::MLMultiArray> logits;
        std::shared_ptr<coreml::MLMultiArray> h;
        std::shared_ptr<coreml::MLMultiArray> c;
    };
    StepOutput runStep(const std::shared_ptr<coreml::MLMultiArray>& step, Decoded& state);
    // The token and token length inputs, made once and refilled.
    const std::shared_ptr<coreml::MLMultiArray>& tokenInput(std::int32_t token);
    const std::shared_ptr<coreml::MLMultiArray>& tokenLengthInput();
    // Frame t of encoded [1, D, E] as [1, D, 1], in an array kept from frame to frame.
    bool encoderProducesNonZeroOutputLocked();
    std::int64_t chunkSamples() const;
    void notify(std::unique_lock<std::mutex>& lock, const std::optional<std::string>& text);

    const AppLogger logger_{"NemotronStreaming"};
    mutable std::mutex mutex_;
    ModelLoader modelLoader_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
    std::shared_ptr<coreml::MLModel> joint_;
    std::shared_ptr<coreml::MLModel> decoderJoint_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::shared_ptr<coreml::MLMultiArray> cacheChannel_;
    std::shared_ptr<coreml::MLMultiArray> cacheTime_;
    std::shared_ptr<coreml::MLMultiArray> cacheLen_;
    std::shared_ptr<coreml::MLMultiArray> melCache_;
    std::shared_ptr<coreml::MLMultiArray> tokenInput_;
    std::shared_ptr<coreml::MLMultiArray> tokenLengthInput_;
    std::shared_ptr<coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<coreml::MLMultiArray> hState_;
    std::shared_ptr<coreml::MLMultiArray> cState_;
    std::int32_t lastToken_ = 1024;
    PartialTranscriptCallback partialCallback_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace velora
