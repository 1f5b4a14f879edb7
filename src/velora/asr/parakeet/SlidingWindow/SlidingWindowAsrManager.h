// Live transcription of one audio stream with the batch Parakeet recogniser:
// pushed audio is cut into overlapping windows (left context, chunk, right
// context) that are decoded as soon as they are complete; the text grows as a
// confirmed and a volatile part, and every window publishes an update.
//
//   auto manager = velora::SlidingWindowAsrManager::create();   // 2 + 11 + 2 s windows
//   manager->loadModels();                       // or loadModels(models) to share a set
//   auto updates = manager->transcriptionUpdates();
//   manager->startStreaming(velora::AudioSource::microphone);
//   manager->streamAudio(buffer);                // from the capture thread, never blocks
//   std::string text = manager->finish();        // decodes what is left
//
// Every operation may be called from any thread. A recognition thread per
// stream reads the pushed buffers; the object's lock is released while that
// thread waits on the batch recogniser or the vocabulary rescorer, so finish,
// reset, cancel and the readers run meanwhile. One recogniser transcribes one
// stream: finish() and cancel() close its input for good.
#pragma once

#include "platform/audio/PCMBuffer.h"
#include "platform/dispatch/AsyncStream.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.h"
#include "velora/asr/parakeet/TdtDecoderState.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/AudioSampleSource.h"
#include "velora/shared/download/DownloadProgress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velora {

struct CtcModels;
struct CustomVocabularyContext;
class VocabularyBoostingSession;

class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    using UpdateStream = platform::dispatch::AsyncStream<SlidingWindowTranscriptionUpdate>;

    // The configuration is checked when streaming starts. `makeRecognizer`
    // builds the batch recogniser in loadModels (default: an AsrManager).
    static std::shared_ptr<SlidingWindowAsrManager> create(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
        SlidingWindowRecognizerFactory makeRecognizer = nullptr);
    // Closes the input, cancels the recognition thread and waits for it.
    ~SlidingWindowAsrManager();

    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // Rescores every window decoded after this returns. A failure to build the
    // session passes through and keeps the earlier one.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);
    // Downloads (unless present) and loads the v3 model set, int8 encoder, into
    // `to` or the default model cache, then loadModels(models). Errors pass through.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const DownloadProgressHandler& progressHandler = nullptr);
    // A new batch recogniser (stored at once, replacing any earlier one) that
    // takes the set over; the set's models are shared, not copied.
    void loadModels(const AsrModels& models);

    // Validates the configuration (SlidingWindowAsrError::invalidConfiguration),
    // needs loaded models (ASRError::notInitialized) and refuses a second start
    // while a recognition thread still reads (streamAlreadyExists); each
    // refusal changes nothing. Starts the recognition thread with a fresh
    // decoder state and token history; buffered samples and transcripts stay.
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Queues a copy of the buffer (any format; converted to 16 kHz mono on the
    // recognition thread). Ignored once the input is closed. Never blocks.
    void streamAudio(const platform::audio::PCMBuffer& buffer);
    // A new stream of updates that replaces the previous one (which ends and
    // receives nothing more). Updates are buffered without limit.
    UpdateStream transcriptionUpdates();
    // Closes the input, waits for every window to be decoded and returns the
    // whole text. Throws the last window's modelProcessingFailed when windows
    // failed and none succeeded. The update stream stays open.
    std::string finish();
    // Empties the transcripts, the sample buffer and the token history; the
    // input, the recognition thread, the update stream and the models stay.
    void reset();
    // cancel(), then releases the batch recogniser's models.
    void cleanup();
    // Closes the input, stops the recognition thread (nothing more is decoded)
    // and ends the update stream. Does not wait.
    void cancel();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    // Samples held for the windows still to come, for monitoring.
    int64_t bufferedSampleCount() const;

    // Window frame indices moved onto the stream's time line (start ÷ 1280 frames).
    static std::vector<int64_t> applyGlobalFrameOffset(std::vector<int64_t> frames, int64_t windowStartSample);
    // The two texts joined with one space, leaving out an empty one.
    static std::string appendingVolatile(const std::string& volatileText, const std::string& windowText);
    // The last word as rendered: an applied replacement of the raw text's last
    // word, else the rendered text's last word; none for a text without words.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                       const std::vector<VocabularyRescorer::RescoringResult>& replacements);

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    SlidingWindowAsrManager(Passkey, SlidingWindowAsrConfig config, SlidingWindowRecognizerFactory makeRecognizer);

private:
    struct RecognitionTask {
        std::thread thread;
        platform::dispatch::CancellationToken token;
        bool ended = false;  // guarded by mutex_
        std::exception_ptr error;
    };
    using Lock = std::unique_lock<std::mutex>;
    using InputStream = platform::dispatch::AsyncStream<platform::audio::PCMBuffer>;

    // Each of these is entered with the lock held and may release it while it waits.
    void runRecognition(const std::shared_ptr<RecognitionTask>& task);
    void recognitionLoop(const RecognitionTask& task);
    void appendSamplesAndProcess(Lock& lock, const std::vector<float>& samples, const RecognitionTask& task);
    void flushRemaining(Lock& lock, const RecognitionTask& task);
    void processWindow(Lock& lock, std::vector<float> samples, int64_t windowStartSample, bool isLastChunk,
                       const RecognitionTask& task);
    void handleWindowFailure(const std::exception_ptr& error, const RecognitionTask& task);
    void takeBackDroppedTokens(int64_t dropped, const SlidingWindowBatchRecognizer& recognizer);
    bool removeTrailingWord(const std::string& word);
    void updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm);
    void attemptErrorRecovery(const std::exception& error);
    void resetDecoderForRecovery();
    void trimBuffer();
    void clearUpdateSink(uint64_t generation);
    double receivedSeconds() const;

    const AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const SlidingWindowRecognizerFactory makeRecognizer_;
    // The pushed buffers and their feeder. The recognition thread is the
    // input's only reader; it reads without the lock.
    std::pair<InputStream, InputStream::Continuation> input_{InputStream::make()};
    InputStream& inputSequence() { return input_.first; }
    const InputStream::Continuation& inputBuilder() const { return input_.second; }

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable taskEnded_;
    std::optional<UpdateStream::Continuation> updateContinuation_;
    uint64_t updateSinkGeneration_ = 0;
    std::shared_ptr<SlidingWindowBatchRecognizer> asrManager_;
    std::shared_ptr<RecognitionTask> recognizerTask_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    int64_t segmentIndex_ = 0;
    int64_t lastProcessedFrame_ = 0;
    std::vector<int64_t> accumulatedTokens_;
    std::vector<int64_t> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    int64_t bufferStartIndex_ = 0;
    int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<std::chrono::system_clock::time_point> startTime_;
    int64_t processedChunks_ = 0;
    int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
};

}  // namespace velora
