// The live Parakeet Unified recogniser at a fixed latency: it keeps a rolling
// buffer of 16 kHz samples and, each time a chunk of new audio has arrived,
// re-encodes one window of left context, chunk and right context, decodes
// only the frames not decoded before whose right context is complete, and
// carries the decoder state from window to window. finish() decodes the
// held-back right context. With vocabulary boosting, finished stretches of
// about 15 s are rescored against their audio before they join the transcript.
//
//   velora::StreamingUnifiedAsrManager recogniser(std::nullopt, velora::UnifiedConfig::latency640ms());
//   recogniser.loadModels();
//   recogniser.appendAudio(buffer);
//   recogniser.processBufferedAudio();
//   auto timings = recogniser.consumeTokenTimings();   // each handed out once
//   std::string text = recogniser.finish();
//   recogniser.reset();                                // before the next stream
//
// One mutex serialises the operations; the partial callback is called with it released.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyBoostingSession.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/asr/parakeet/unified/UnifiedModelLoader.h"
#include "velora/asr/parakeet/unified/UnifiedStreamingWindower.h"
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

class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    using ModelLoader = UnifiedModelLoader::ModelLoader;

    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed.
    explicit StreamingUnifiedAsrManager(std::optional<coreml::MLModelConfiguration> configuration = std::nullopt,
                                        UnifiedConfig config = UnifiedConfig::defaultConfig(),
                                        UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8,
                                        ModelLoader modelLoader = nullptr);

    // The streaming encoder of the window and precision, the decoder, the joint
    // network and "vocab.json" from the folder.
    void loadModels(const std::filesystem::path& from);
    // Through the model cache ($XDG_DATA_HOME/Velora/Models unless `to` is
    // given), with the variant "fp16" for fp16 and none for int8.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler);
    void loadModels() override;

    // Text decoded so far joins the transcript without rescoring; what follows
    // is rescored in segments.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    // Decodes every window the audio allows. ASRError::notInitialized without
    // the models; a window's error ends the call, earlier windows applied.
    void processBufferedAudio() override;
    // Decodes the rest, the held-back frames included, and returns the
    // transcript; keeps all state (a second call plans nothing). Also needs the tokenizer.
    std::string finish() override;
    std::string getPartialTranscript() const override;
    // The timings decoded since the last call, each handed out once.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    void reset() override;
    void cleanup() noexcept override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    // "Parakeet Unified 0.6B (<latencyMs>ms)".
    std::string displayName() const override;

    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    coreml::MLModelConfiguration mlConfiguration() const;
    // Samples retained for the windows to come, and the stream position of the first.
    std::size_t retainedSampleCount() const;
    std::int64_t samplesGlobalStart() const;

    // Where a segment of waiting timings ends: all of them when forced, else
    // before the last word start after the first entry; none when there is no such start.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // The timings from `startSeconds` on, moved to start there.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings, double startSeconds);

private:
    void loadFromFolder(const std::filesystem::path& folder);
    UnifiedModelLoader::Request request() const;
    void requireModels(bool needTokenizer) const;
    // The window loop; appends the transcripts to hand to the callback, in order,
    // so the windows applied before a failing one are still reported.
    void runWindows(bool isFinal, std::vector<std::string>& transcripts);
    // Runs the window loop and reports what it applied, also when it fails;
    // returns the transcript as the loop left it.
    std::string runWindowsAndNotify(std::unique_lock<std::mutex>& lock, bool isFinal);
    // Whether the window emitted anything.
    bool processWindow(const UnifiedStreamingWindower::Plan& plan);
    void addTiming(TokenTiming timing);
    std::string currentTranscript() const;
    void trimSamples();
    bool maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);
    void notify(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& transcripts);
    void resetLocked();

    const AppLogger logger_{"UnifiedStreaming"};
    mutable std::mutex mutex_;
    ModelLoader modelLoader_;
    UnifiedModels models_;
    AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace velora
