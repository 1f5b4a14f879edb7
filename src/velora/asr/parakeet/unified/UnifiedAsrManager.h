// The offline Parakeet Unified recogniser: a whole recording is cut into
// windows of about 15 s overlapping by 2 s, each window is encoded and decoded
// from a fresh decoder state, and the windows' tokens are merged at their
// overlaps as the batch recogniser merges its chunks. As a streaming engine it
// only gathers audio and transcribes everything at finish().
//
//   velora::UnifiedAsrManager recogniser;
//   recogniser.loadModels();                          // fetched into the model cache when missing
//   std::string text = recogniser.transcribe(samples);   // 16 kHz mono
//   auto [text2, timings] = recogniser.transcribeWithTimings(samples);
//
// One mutex serialises the operations; the partial callback is called with it released.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/FrameToken.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyBoostingSession.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/asr/parakeet/unified/UnifiedBatchLayout.h"
#include "velora/asr/parakeet/unified/UnifiedModelLoader.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velora {

class UnifiedAsrManager final : public StreamingAsrManager {
public:
    using ModelLoader = UnifiedModelLoader::ModelLoader;

    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    static constexpr std::int64_t windowSeconds = 15;

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
    explicit UnifiedAsrManager(std::optional<coreml::MLModelConfiguration> configuration = std::nullopt,
                               UnifiedConfig config = UnifiedConfig::defaultConfig(),
                               UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8,
                               ModelLoader modelLoader = nullptr);

    // The offline encoder of the precision, the decoder, the joint network and
    // "vocab.json" from the folder; a 240000-sample front end.
    void loadModels(const std::filesystem::path& from);
    // Through the model cache ($XDG_DATA_HOME/Velora/Models unless `to` is
    // given), with the variant "offline" or "offline-fp16".
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels() override;

    // Replaces any earlier session; without a configuration the ITN preset.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    // ASRError::notInitialized without the tokenizer; model errors pass through.
    std::string transcribe(const std::vector<float>& samples);
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);
    std::string transcribe(const platform::audio::PCMBuffer& buffer);

    // The windows' tokens merged and sorted by frame, seam duplicates collapsed.
    std::vector<FrameToken> decodedTokens(const std::vector<float>& samples, const Tokenizer& tokenizer);
    // One window [chunkStart, chunkEnd) of the samples (clamped to them),
    // decoded from a fresh decoder state; frames are global.
    std::vector<FrameToken> transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
                                             std::int64_t chunkEnd);
    // The rescored text when a vocabulary session gives one, else `text`.
    std::string rescoreIfConfigured(const std::string& text, const std::vector<FrameToken>& merged,
                                    const std::vector<float>& samples) const;

    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Nothing: the recording is transcribed at finish().
    void processBufferedAudio() override;
    // Transcribes the buffered audio; keeps it when that fails.
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    // The text of the last finish().
    std::string getPartialTranscript() const override;
    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }

    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    coreml::MLModelConfiguration mlConfiguration() const;
    const UnifiedBatchLayout& layout() const noexcept { return layout_; }
    std::size_t bufferedSampleCount() const;

private:
    void loadFromFolder(const std::filesystem::path& folder);
    UnifiedModelLoader::Request request() const;
    std::vector<FrameToken> decodeLocked(const std::vector<float>& samples, const Tokenizer& tokenizer);
    std::vector<FrameToken> windowLocked(const std::vector<float>& samples, std::int64_t chunkStart,
                                         std::int64_t chunkEnd);
    TranscriptionWithTimings transcribeLocked(const std::vector<float>& samples, bool withTimings);
    std::vector<TokenTiming> timingsFor(const std::vector<FrameToken>& merged, std::int64_t sampleCount) const;
    std::string rescoreLocked(const std::string& text, const std::vector<TokenTiming>& timings,
                              const std::vector<float>& samples) const;
    void resetLocked();

    const AppLogger logger_{"UnifiedOffline"};
    mutable std::mutex mutex_;
    ModelLoader modelLoader_;
    UnifiedModels models_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace velora
