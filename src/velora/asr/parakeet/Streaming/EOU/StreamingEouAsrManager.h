// Live English transcription with the Parakeet EOU 120M model, which also
// tells when an utterance has ended. Audio is buffered as 16 kHz samples and
// cut into fixed chunks (overlapping for 160 and 320 ms); each chunk becomes
// 128 log-mel bands, runs through a cache-aware encoder that carries four
// caches from chunk to chunk, and its first frames are decoded with the
// end-of-utterance transducer decoder. An end of utterance is confirmed only
// after a stretch of token-free audio (the debounce), and then reported.
//
//   velora::StreamingEouAsrManager recogniser({}, velora::StreamingChunkSize::ms320);
//   recogniser.loadModels();                        // model cache, fetched when missing
//   recogniser.setEouCallback([](const std::string& text) { utteranceEnded(text); });
//   recogniser.process(buffer);                     // returns ""; text arrives by callback
//   std::string text = recogniser.finish();
//   recogniser.reset();                             // before an unrelated stream
//
// One mutex serialises the operations. Callbacks are called with it released,
// after the chunk that produced their text, so they may call back in.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/Streaming/RnntDecoder.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"
#include "velora/asr/parakeet/Streaming/StreamingChunkSize.h"
#include "velora/asr/parakeet/Streaming/Tokenizer.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/AudioMelSpectrogram.h"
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
#include <utility>
#include <vector>

namespace velora {

class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    // Opens one compiled model bundle; MLModel::load unless a test serves its own.
    using ModelLoader = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;
    using TranscriptCallback = std::function<void(const std::string&)>;

    static constexpr std::string_view fusedModelFile = "decoder_joint_decision_fused.mlmodelc";
    static constexpr std::string_view fusedEnvironmentVariable = "VELORA_EOU_FUSED";
    static constexpr std::int64_t defaultEouDebounceMs = 1280;

    StreamingEouAsrManager(coreml::MLModelConfiguration configuration = {},
                           StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                           std::int64_t eouDebounceMs = defaultEouDebounceMs, bool debugFeatures = false,
                           ModelLoader modelLoader = nullptr);

    // Called with the transcript when an end of utterance is confirmed.
    void setEouCallback(TranscriptCallback callback);
    // Called with the transcript when a chunk adds tokens.
    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;
    std::string getPartialTranscript() const override;

    // Loads "streaming_encoder.mlmodelc", "decoder.mlmodelc",
    // "joint_decision.mlmodelc" and "vocab.json" from the folder, and the fused
    // decoder+joint model when VELORA_EOU_FUSED is exactly "1" and it exists.
    // A failure stops at that step; what loaded before it stays.
    void loadModels(const std::filesystem::path& from);
    // Through the model cache: `to` (default
    // $XDG_DATA_HOME/Velora/Models/parakeet-eou-streaming) holds the chunk
    // size's repository folder "parakeet-eou-streaming/<size>", fetched when
    // files are missing and once more after a load failure.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels() override;

    // Buffers the buffer's audio as 16 kHz mono samples; decodes nothing.
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Appends, then decodes every whole chunk; always returns "".
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    // Decodes every whole chunk of the buffer; a failing chunk stays buffered.
    void processBufferedAudio() override;
    // Decodes the buffered tail, zero-padded, as one last chunk (samples past
    // one chunk are dropped) and returns the transcript, clearing the token,
    // timestamp, raw-string and end-of-utterance lists. Without a tokenizer it
    // returns "" and clears nothing. Caches, decoder state, the time line and
    // the end-of-utterance state carry on until reset(). A failing chunk leaves
    // the buffer exactly as it was.
    std::string finish() override;
    // A new stream: buffers, lists and counters emptied, caches and decoder
    // state zeroed; models, callbacks and settings stay. Never fails.
    void reset() override;
    // reset(), then releases models, tokenizer and caches.
    void cleanup() noexcept override;
    // Appends seconds × 16000 zero samples (truncated); decodes nothing. A
    // negative, non-finite or unbufferably long duration appends nothing.
    void injectSilence(double seconds);
    // Writes {"count": n, "mel_features": [...]} (the mel values collected
    // while debugFeatures is on) to the file. Write errors pass through.
    void saveDebugFeatures(const std::filesystem::path& url) const;

    // "Parakeet EOU 120M (<chunk duration>ms)".
    std::string displayName() const override;
    StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    bool debugFeatures() const noexcept { return debugFeatures_; }
    coreml::MLModelConfiguration configuration() const;
    bool eouDetected() const;
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t milliseconds);
    // Chunks decoded since the last reset.
    std::int64_t processedChunks() const;
    // Stream position in samples: shiftSamples per decoded chunk.
    std::int64_t totalSamplesProcessed() const;
    // Samples buffered and not yet dropped.
    std::size_t bufferedSampleCount() const;
    // Whether the loaded decoder runs the fused decoder+joint model.
    bool usesFusedDecoder() const;

private:
    using Notification = std::pair<TranscriptCallback, std::string>;

    void loadFromFolder(const std::filesystem::path& folder);
    void resetStates();
    void resetStream();
    void runChunkLoop(std::unique_lock<std::mutex>& lock);
    // Decodes one chunk of chunkSamples samples; queues the callbacks it earns.
    void processChunkAndDecode(std::span<const float> chunk);
    std::shared_ptr<coreml::MLMultiArray> runEncoder(const AudioMelSpectrogram::FlatResult& mel);
    void recordTokens(const RnntDecoder::DecodeResult& decoded);
    void updateEndOfUtterance(std::size_t tokenCount, bool eouToken);
    std::string transcript() const;
    // Calls the queued callbacks with the mutex released.
    void deliver(std::unique_lock<std::mutex>& lock);

    const AppLogger logger_{"StreamingEOU"};
    mutable std::mutex mutex_;
    ModelLoader modelLoader_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<coreml::MLModel> streamingEncoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
    std::shared_ptr<coreml::MLModel> joint_;
    std::optional<RnntDecoder> rnntDecoder_;
    AudioConverter audioConverter_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    AudioMelSpectrogram melProcessor_;
    const StreamingChunkSize chunkSize_;
    const std::int64_t hopLength_ = 160;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TranscriptCallback eouCallback_;
    TranscriptCallback partialCallback_;
    std::int64_t eouDebounceMs_ = defaultEouDebounceMs;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    coreml::MLModelConfiguration configuration_;
    const bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    std::shared_ptr<coreml::MLMultiArray> preCache_;
    std::shared_ptr<coreml::MLMultiArray> cacheLastChannel_;
    std::shared_ptr<coreml::MLMultiArray> cacheLastTime_;
    std::shared_ptr<coreml::MLMultiArray> cacheLastChannelLen_;
    std::vector<Notification> pending_;
};

}  // namespace velora
