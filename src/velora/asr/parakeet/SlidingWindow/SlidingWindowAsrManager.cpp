/*
 * Transcribes a stream of audio by decoding overlapping windows on one background thread and
 * joining their texts. Callers queue buffers; the thread resamples them, gathers the samples and
 * hands each complete window to a batch recogniser, whose tokens and text go into the shared
 * transcript and out to one listener. Models must be loaded before startStreaming, and finish ends
 * the input, waits for the thread and returns the text. One mutex guards the transcript, sample
 * buffer and decoder state, but is released while a window is decoded or rescored. A window that
 * fails in decoding is counted and skipped, and the next one starts from a fresh decoder state.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include "platform/error/ErrorChain.h"
#include "platform/text/NumberFormat.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyBoostingSession.h"
#include "velora/shared/DoubleDescription.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velora {

namespace {

using platform::dispatch::CancellationScope;

// At 16 kHz this is 80 ms. Both the frame offset given to the recogniser and
// applyGlobalFrameOffset divide by it, so the two must keep agreeing.
constexpr int64_t samplesPerEncoderFrame = 1280;

// A 32-bit float as its shortest round-trip decimal, with a fractional part (0.85, 1.0).
std::string slidingWindowFloatDescription(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    std::string out(text, result.ptr);
    // to_chars writes 1.0 as "1", which gains ".0" here. Text with a point, an exponent or
    // letters, such as "inf", is left alone.
    if (out.find_first_not_of("-0123456789") == std::string::npos) out += ".0";
    return out;
}

// Empty text counts as blank too, as all_of holds for an empty range. The unsigned char parameter
// matters because isspace is undefined for negative values, which UTF-8 bytes can be in a plain
// char.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Splits at spaces alone and drops empty pieces: "a  b " gives "a" and "b". Tabs and newlines stay
// inside the words.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t space = text.find(' ', start);
        const size_t end = space == std::string::npos ? text.size() : space;
        if (end > start) words.push_back(text.substr(start, end - start));
        // Without this exit the next line would wrap npos + 1 round to 0 and the scan would start
        // again.
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return words;
}

// Lower-cased, with punctuation, spaces and tabs trimmed from both ends.
std::string normalizedWord(const std::string& word) {
    // "Hello," becomes "hello", and a word made of punctuation alone becomes empty.
    const auto trimmed = [](unsigned char c) { return std::ispunct(c) || c == ' ' || c == '\t'; };
    size_t begin = 0;
    size_t end = word.size();
    while (begin < end && trimmed(static_cast<unsigned char>(word[begin]))) ++begin;
    while (end > begin && trimmed(static_cast<unsigned char>(word[end - 1]))) --end;
    std::string out = word.substr(begin, end - begin);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length test must come first, since the unsigned subtraction would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx: a two-byte
// "é" counts once.
int64_t slidingWindowCharacterCount(const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
}

}  // namespace

// ---- Construction and models ------------------------------------------------

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::create(SlidingWindowAsrConfig config,
                                                                         SlidingWindowRecognizerFactory makeRecognizer) {
    if (!makeRecognizer) makeRecognizer = makeAsrManagerWindowRecognizer;
    // The manager has to be held by a shared_ptr, as transcriptionUpdates relies on
    // weak_from_this.
    return std::make_shared<SlidingWindowAsrManager>(Passkey(), std::move(config), std::move(makeRecognizer));
}

SlidingWindowAsrManager::SlidingWindowAsrManager(Passkey, SlidingWindowAsrConfig config,
                                                 SlidingWindowRecognizerFactory makeRecognizer)
    : config_(std::move(config)), makeRecognizer_(std::move(makeRecognizer)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + doubleDescription(config_.chunkSeconds()) +
                 "s left=" + doubleDescription(config_.leftContextSeconds()) +
                 "s right=" + doubleDescription(config_.rightContextSeconds()) + "s");
}

// The recognition thread works on this object through a plain pointer, so it has to be stopped
// first. Finishing the input ends its wait for audio, and cancelling the token keeps it from
// starting further windows.
SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    inputBuilder().finish();
    std::shared_ptr<RecognitionTask> task;
    {
        // Copied under the lock but joined without it: the thread needs the mutex to finish, so
        // joining while holding it would deadlock.
        std::lock_guard lock(mutex_);
        task = recognizerTask_;
    }
    if (!task) return;
    task->token.cancel();
    if (task->thread.get_id() == std::this_thread::get_id()) {
        task->thread.detach();
    } else if (task->thread.joinable()) {
        task->thread.join();
    }
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config) {
    // Built before the lock is taken, so a constructor that throws leaves the earlier session in
    // place. A window being rescored holds its own reference and ends with the session it began
    // with.
    auto session = std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, config);
    const size_t termCount = vocabulary.terms.size();
    {
        std::lock_guard lock(mutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                 " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         const DownloadProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    const auto folder =
        AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    // Names the same version and precision as the download above; the two calls must change
    // together.
    const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                        std::nullopt, progressHandler);
    loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    auto recognizer = makeRecognizer_(config_.asrConfig());
    {
        // The recogniser is stored first and then loaded without the mutex, so the transcript
        // getters are not held up meanwhile. Let this method return before calling startStreaming,
        // which checks no more than that a recogniser is set.
        std::lock_guard lock(mutex_);
        asrManager_ = recognizer;
    }
    recognizer->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

// ---- Stream lifecycle ----------------------------------------------------------

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Also protects the recognition loop: a chunk of at least one sample means windows advance,
    // and durations that convert here will not throw later on the thread.
    config_.validate();
    Lock lock(mutex_);
    if (!asrManager_) throw ASRError::notInitialized();
    // The input has one reader; a second thread would split the stream between them.
    if (recognizerTask_ && !recognizerTask_->ended) throw SlidingWindowAsrError::streamAlreadyExists(source);

    logger_.info("Starting sliding-window ASR engine for source: " + std::string(audioSourceName(source)) + "...");
    audioSource_ = source;
    // Decoder state, tokens and failure records start afresh. Transcripts, buffered samples, the
    // window position and the count of processed windows carry over until reset() clears them.
    decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = std::chrono::system_clock::now();

    auto previous = std::move(recognizerTask_);
    auto task = std::make_shared<RecognitionTask>();
    recognizerTask_ = task;
    // The lambda holds its own reference to the task, which therefore outlives a replaced
    // recognizerTask_. Starting the thread under the lock also means that it cannot mark the task
    // ended before its handle is stored.
    task->thread = std::thread([this, task] { runRecognition(task); });
    logger_.info("Sliding-window ASR engine started successfully");
    lock.unlock();
    // An ended thread only has to leave its function.
    if (previous && previous->thread.joinable()) previous->thread.join();
}

// Does no more than queue the buffer; resampling and decoding happen on the recognition thread.
void SlidingWindowAsrManager::streamAudio(const platform::audio::PCMBuffer& buffer) { inputBuilder().yield(buffer); }

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    auto [stream, feeder] = UpdateStream::make();
    std::optional<UpdateStream::Continuation> previous;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Numbers the streams so that a late ending can be told from the current one. If one call
        // gets 5 and the next 6, the handler of 5 finds 6 and leaves the newer sink alone.
        generation = ++updateSinkGeneration_;
        previous = std::move(updateContinuation_);
        updateContinuation_ = feeder;
    }
    // The weak pointer keeps a stream that is still held from prolonging the manager's life.
    feeder.onTermination([weak = weak_from_this(), generation](UpdateStream::Termination) {
        if (auto self = weak.lock()) self->clearUpdateSink(generation);
    });
    // Dropping the last copy ends the earlier stream; its handler takes the lock.
    previous.reset();
    return std::move(stream);
}

void SlidingWindowAsrManager::clearUpdateSink(uint64_t generation) {
    // Declared outside the locked block so that the sink is destroyed after the mutex is released;
    // destroying it can end a stream, whose handler locks the same mutex.
    std::optional<UpdateStream::Continuation> ended;
    {
        std::lock_guard lock(mutex_);
        // An earlier stream ending must not take away the sink of a later one.
        if (generation != updateSinkGeneration_) return;
        ended = std::move(updateContinuation_);
        // A moved-from optional still holds a value, so without the reset processWindow would go
        // on yielding to an emptied sink.
        updateContinuation_.reset();
    }
}

// Blocks until the recognition thread has decoded what is left, then chooses between an error and
// the text. The flag stays set once the task has ended, so a second call does not wait.
std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    Lock lock(mutex_);
    inputBuilder().finish();
    if (auto task = recognizerTask_) {
        // Waiting releases the lock, so the task can finish its windows.
        taskEnded_.wait(lock, [&] { return task->ended; });
        // Errors from decoding a window are dealt with in processWindow; what arrives here got
        // past that, for instance an exception thrown by rescoring.
        if (task->error) {
            logger_.error("Recognition task failed: " + platform::describeError(task->error));
            std::rethrow_exception(task->error);
        }
    }
    // Applies when no window has succeeded. With at least one success the failures only lead to a
    // warning and the partial text is returned.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    }
    std::string result;
    // Decoding the whole token list at once avoids the space that appendingVolatile puts between
    // window texts. The tokens do not carry vocabulary replacements, though, so with boosting, or
    // without tokens or a recogniser, the two rendered transcripts are joined instead.
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
        result = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        result = appendingVolatile(confirmedTranscript_, volatileTranscript_);
    }
    logger_.info("Final transcription: " + std::to_string(slidingWindowCharacterCount(result)) + " characters");
    return result;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(mutex_);
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = std::chrono::system_clock::now();
    // The buffer, its start index and the next window position share one axis, counted in samples
    // from the start of the stream, so they have to go back to zero together.
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (asrManager_) decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " + std::string(audioSourceName(audioSource_)));
}

// Asks the thread to stop but does not wait for it; finish or the destructor does that. Text
// gathered so far stays readable.
void SlidingWindowAsrManager::cancel() {
    std::optional<UpdateStream::Continuation> sink;
    {
        std::lock_guard lock(mutex_);
        inputBuilder().finish();
        if (recognizerTask_) recognizerTask_->token.cancel();
        // Takes a copy and leaves the member in place, so that the termination handler can clear
        // it through clearUpdateSink.
        sink = updateContinuation_;
    }
    // Finishing runs the sink's termination handler, which takes the lock.
    if (sink) sink->finish();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<SlidingWindowBatchRecognizer> recognizer;
    {
        std::lock_guard lock(mutex_);
        recognizer = asrManager_;
    }
    // Runs without the mutex. Once the pointer is dropped below, startStreaming throws
    // notInitialized until models are loaded again.
    if (recognizer) recognizer->cleanup();
    {
        std::lock_guard lock(mutex_);
        asrManager_.reset();
    }
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

// Includes samples that trimBuffer keeps back for later context, so the count need not reach 0
// when decoding has caught up.
int64_t SlidingWindowAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(sampleBuffer_.size());
}

// ---- Recognition thread ----------------------------------------------------------

void SlidingWindowAsrManager::runRecognition(const std::shared_ptr<RecognitionTask>& task) {
    std::exception_ptr error;
    {
        // The catch-all is needed because an exception leaving a thread's function ends the whole
        // program. The error is carried to finish, which rethrows it there.
        CancellationScope scope(task->token);
        try {
            recognitionLoop(*task);
        } catch (...) {
            error = std::current_exception();
        }
    }
    std::lock_guard lock(mutex_);
    // Error and flag change under the mutex that finish waits with, so a waiter that sees the flag
    // also sees the error.
    task->error = error;
    task->ended = true;
    taskEnded_.notify_all();
}

void SlidingWindowAsrManager::recognitionLoop(const RecognitionTask& task) {
    logger_.info("Recognition task started, waiting for audio...");
    // next() gives none at the end of the input, and when the task is cancelled.
    while (auto buffer = inputSequence().next()) {
        std::vector<float> samples;
        try {
            // Resampling runs without the mutex, which is taken afresh for each buffer.
            samples = audioConverter_.resampleBuffer(*buffer);
        } catch (...) {
            const auto failure = std::current_exception();
            // A cancellation is no audio failure, so it ends the loop without logging or recovery.
            if (platform::isCancellation(failure) || task.token.isCancelled()) return;
            const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
            logger_.error("Audio buffer processing error: " + error.errorDescription());
            std::lock_guard lock(mutex_);
            // attemptErrorRecovery expects the mutex to be held. The buffer is then dropped and
            // the stream goes on with the next one.
            attemptErrorRecovery(error);
            continue;
        }
        if (task.token.isCancelled()) return;
        Lock lock(mutex_);
        appendSamplesAndProcess(lock, samples, task);
    }
    // A cancelled stream ends here too: its flush decodes nothing more, since
    // the flush stops at the cancellation before its first window.
    Lock lock(mutex_);
    flushRemaining(lock, task);
    lock.unlock();
    logger_.info("Recognition task completed");
}

// Decodes each window that the new samples complete, which may be none or several. With 11 s
// chunks and 2 s contexts the first window needs 208000 samples and covers 0 to 208000, having no
// left context yet. The second is centred on 176000 and covers 144000 to 384000, the full 240000.
void SlidingWindowAsrManager::appendSamplesAndProcess(Lock& lock, const std::vector<float>& samples,
                                                      const RecognitionTask& task) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const int64_t chunk = config_.chunkSamples();
    const int64_t left = config_.leftContextSamples();
    const int64_t right = config_.rightContextSamples();
    while (!task.token.isCancelled()) {
        // Positions count from the start of the stream; subtracting bufferStartIndex_ turns them
        // into offsets in the vector.
        const int64_t end = bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size());
        const int64_t windowEnd = nextWindowCenterStart_ + chunk + right;
        if (end < windowEnd) return;
        const int64_t windowStart = std::max<int64_t>(0, nextWindowCenterStart_ - left);
        const int64_t from = std::max<int64_t>(0, windowStart - bufferStartIndex_);
        const int64_t to = windowEnd - bufferStartIndex_;
        if (from >= to || to > static_cast<int64_t>(sampleBuffer_.size())) return;
        // The samples are copied because processWindow releases the lock, during which reset() may
        // clear the buffer.
        processWindow(lock, std::vector<float>(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to), windowStart,
                      false, task);
        // Advances after a failed window as well, so a window that cannot be decoded is not tried
        // again forever.
        nextWindowCenterStart_ += chunk;
        trimBuffer();
    }
}

// Decodes what is left once no more audio will come, in pieces of at most one chunk and without
// right context. For 320000 samples with the next chunk at 176000, the piece ends at 320000 and is
// the last; its window would start at 144000 but is moved back to 112000, giving the decoder
// 208000 samples instead of 176000.
void SlidingWindowAsrManager::flushRemaining(Lock& lock, const RecognitionTask& task) {
    const int64_t chunk = config_.chunkSamples();
    const int64_t left = config_.leftContextSamples();
    while (!task.token.isCancelled()) {
        const int64_t end = bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size());
        const int64_t centre = nextWindowCenterStart_;
        // Nothing new is left, which also covers a stream that brought no audio.
        if (centre >= end) return;
        const int64_t take = std::min(end - centre, chunk);
        const int64_t pieceEnd = centre + take;
        const bool last = pieceEnd >= end;
        int64_t windowStart = std::max<int64_t>(0, centre - left);
        // The final window reaches back to hold up to left + chunk samples.
        if (last) windowStart = std::min(std::max<int64_t>(0, pieceEnd - chunk - left), windowStart);
        const int64_t from = std::max<int64_t>(0, windowStart - bufferStartIndex_);
        const int64_t to = pieceEnd - bufferStartIndex_;
        if (from >= to || to > static_cast<int64_t>(sampleBuffer_.size())) return;
        processWindow(lock, std::vector<float>(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to), windowStart,
                      last, task);
        nextWindowCenterStart_ += take;
        trimBuffer();
    }
}

// Keeps one chunk before the next window's left context, which the final window may reach into.
void SlidingWindowAsrManager::trimBuffer() {
    // With 11 s chunks and 2 s left context, a next chunk at 352000 keeps everything from 144000
    // on. At 176000 the difference is negative, so nothing is dropped yet.
    const int64_t keepFrom =
        std::max<int64_t>(0, nextWindowCenterStart_ - config_.leftContextSamples() - config_.chunkSamples());
    const int64_t drop = keepFrom - bufferStartIndex_;
    if (drop < 1 || drop > static_cast<int64_t>(sampleBuffer_.size())) return;
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    // Has to grow by exactly what was erased: start index plus buffer size is the number of
    // samples received, on which window positions and receivedSeconds rest.
    bufferStartIndex_ += drop;
}

// Counts trimmed samples too: 144000 dropped and 240000 still held make 24 s.
double SlidingWindowAsrManager::receivedSeconds() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size())) /
           static_cast<double>(SlidingWindowAsrConfig::sampleRate);
}

// ---- One window -------------------------------------------------------------------

void SlidingWindowAsrManager::processWindow(Lock& lock, std::vector<float> samples, int64_t windowStartSample,
                                            bool isLastChunk, const RecognitionTask& task) {
    const auto windowStartTime = std::chrono::steady_clock::now();
    // Entered with the lock held, and returns with it held in the normal and failed-decoding
    // paths; the callers go on to change the buffer.
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return;
    }
    if (!asrManager_) return;
    const auto recognizer = asrManager_;
    // The decoder works on copies while the lock is released. The state is stored back after
    // success only, so a failed call cannot leave a half-advanced one behind.
    TdtDecoderState decoderState = *decoderState_;
    const auto previousTokens = accumulatedTokens_;
    const std::optional<std::vector<int64_t>> previousTimestamps = accumulatedTokenTimestamps_;

    AsrManager::ChunkTranscription window;
    lock.unlock();
    try {
        window = recognizer->transcribeChunk(samples, decoderState, previousTokens, previousTimestamps,
                                             windowStartSample / samplesPerEncoderFrame, isLastChunk,
                                             config_.language());
    } catch (...) {
        const auto error = std::current_exception();
        // Locked again first, as the failure handler changes shared counters and the decoder
        // state.
        lock.lock();
        handleWindowFailure(error, task);
        return;
    }
    lock.lock();
    decoderState_ = decoderState;
    // Must run before the new tokens are appended, since it removes from the end of the list.
    takeBackDroppedTokens(window.droppedPreviousTokens, *recognizer);

    // Frame 10 of a window starting at sample 144000 becomes 122. The window's own numbers stay
    // unchanged, as rescoring needs them.
    const auto globalFrames = applyGlobalFrameOffset(window.timestamps, windowStartSample);
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStartTime).count();
    const std::string text = recognizer->convertTokensToText(window.tokens);
    const auto tokenTimings = recognizer->createTokenTimings(window.tokens, globalFrames, window.confidences);
    const float confidence = recognizer->calculateConfidence(static_cast<int64_t>(window.tokens.size()),
                                                             isBlank(text), window.confidences);

    accumulatedTokens_.insert(accumulatedTokens_.end(), window.tokens.begin(), window.tokens.end());
    // Both lists stay the same length: missing frames are -1, extra ones are left out.
    for (size_t i = 0; i < window.tokens.size(); ++i) {
        accumulatedTokenTimestamps_.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
    }
    const int64_t largestFrame =
        globalFrames.empty() ? 0 : *std::max_element(globalFrames.begin(), globalFrames.end());
    // Windows overlap, so a later one may end on a smaller frame; the maximum keeps this value
    // from going back.
    lastProcessedFrame_ = std::max(lastProcessedFrame_, largestFrame);
    ++segmentIndex_;
    ++processedChunks_;
    logger_.debug("Processed window " + std::to_string(processedChunks_) + ": '" + text + "' in " +
                  platform::text::formatFixed(processingTime, 3) + "s");

    // The context is all audio received, not just what was decoded. With the default sizes a full
    // window exists only after 13 s, so the 10 s rule holds back just the flush of a shorter
    // recording.
    const bool shouldConfirm = receivedSeconds() >= config_.minContextForConfirmation() &&
                               static_cast<double>(confidence) >= config_.confirmationThreshold();

    std::string renderedText = text;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    std::optional<std::vector<std::string>> detectedTerms;
    std::optional<std::vector<std::string>> appliedTerms;
    // A local reference keeps the session alive through the unlocked rescoring, even if another
    // one is configured meanwhile.
    if (const auto boosting = vocabularyBoosting_) {
        // The rescorer times tokens from the window's first sample, as its audio starts there.
        const auto localTimings = recognizer->createTokenTimings(window.tokens, window.timestamps, window.confidences);
        lock.unlock();
        const auto output = boosting->rescore(text, localTimings, samples);
        lock.lock();
        // Listeners can tell three cases apart: no value without boosting, an empty list when
        // rescoring gave no output, and otherwise the output's terms. The applied terms stay
        // absent unless a replacement with a word was made.
        detectedTerms = std::vector<std::string>();
        if (output) {
            renderedText = output->text;
            detectedTerms = output->detectedTerms;
            for (const auto& replacement : output->replacements) {
                if (replacement.shouldReplace) applied.push_back(replacement);
            }
            std::vector<std::string> words;
            for (const auto& replacement : applied) {
                if (replacement.replacementWord) words.push_back(*replacement.replacementWord);
            }
            if (!words.empty()) appliedTerms = std::move(words);
        }
    }

    updateTranscriptionState(renderedText, confidence, shouldConfirm);
    // Kept for the next window, whose decoder may drop this window's last tokens again.
    lastWindowRenderedLastWord_ = renderedLastWord(text, renderedText, applied);

    if (updateContinuation_) {
        // Carries this window's text, not the whole transcript. The flag says that this window met
        // the confirmation rule; the text it moves to confirmed is the earlier volatile one.
        updateContinuation_->yield(SlidingWindowTranscriptionUpdate{renderedText, shouldConfirm, confidence,
                                                                    std::chrono::system_clock::now(), window.tokens,
                                                                    tokenTimings, detectedTerms, appliedTerms});
    }
}

// Called with the lock held. Cancellation is not counted, as finish would otherwise throw for a
// stream that was cancelled before its first result.
void SlidingWindowAsrManager::handleWindowFailure(const std::exception_ptr& error, const RecognitionTask& task) {
    if (platform::isCancellation(error) || task.token.isCancelled()) return;
    ++failedWindowCount_;
    const auto failure = SlidingWindowAsrError::modelProcessingFailed(error);
    // Remembered so that finish can throw it if no window succeeds.
    lastWindowError_ = failure;
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + failure.errorDescription());
    attemptErrorRecovery(failure);
}

// Undoes the end of the previous output when the recogniser reports that it dropped earlier
// tokens. Of 5 tokens with 2 dropped, the last 2 go, along with their timestamps and their text in
// a transcript. A number that covers the whole list or more is ignored.
void SlidingWindowAsrManager::takeBackDroppedTokens(int64_t dropped, const SlidingWindowBatchRecognizer& recognizer) {
    const auto count = static_cast<int64_t>(accumulatedTokens_.size());
    if (dropped < 1 || dropped >= count) return;
    const std::vector<int64_t> removed(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
    accumulatedTokens_.resize(static_cast<size_t>(count - dropped));
    const auto timestampCount = static_cast<int64_t>(accumulatedTokenTimestamps_.size());
    accumulatedTokenTimestamps_.resize(static_cast<size_t>(timestampCount - std::min(dropped, timestampCount)));

    const std::string text = recognizer.convertTokensToText(removed);
    if (text.empty()) return;
    std::vector<std::string> candidates{text};
    // Rescoring may have rendered the word differently from its tokens.
    if (lastWindowRenderedLastWord_) candidates.push_back(*lastWindowRenderedLastWord_);
    // Tries the text of the tokens first, then the rendered word, and stops at the first one
    // removed. If neither ends a transcript, both transcripts stay as they are.
    for (const auto& candidate : candidates) {
        if (removeTrailingWord(candidate)) return;
    }
}

// Looks in the volatile transcript first, as the newest text is there, and removes one occurrence
// at most. The leading space demands a whole word: "cat" turns "the cat" into "the" but does not
// cut "concat". The word must not be empty, which the caller sees to.
bool SlidingWindowAsrManager::removeTrailingWord(const std::string& word) {
    const std::string spaced = " " + word;
    for (std::string* transcript : {&volatileTranscript_, &confirmedTranscript_}) {
        if (*transcript == word) {
            transcript->clear();
            return true;
        }
        if (endsWith(*transcript, spaced)) {
            transcript->resize(transcript->size() - spaced.size());
            return true;
        }
    }
    return false;
}

// Confirmation lags one window behind, so the newest words can still be taken back. With "a"
// confirmed and "b" volatile, a confirming window "c" gives "a b" and "c"; a window that does not
// confirm leaves "a" and makes the volatile text "b c".
void SlidingWindowAsrManager::updateTranscriptionState(const std::string& text, float confidence,
                                                       bool shouldConfirm) {
    const double context = receivedSeconds();
    if (shouldConfirm) {
        if (!volatileTranscript_.empty()) {
            confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
        }
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + slidingWindowFloatDescription(confidence) + ", " + platform::text::formatFixed(context, 1) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
        return;
    }
    volatileTranscript_ = appendingVolatile(volatileTranscript_, text);
    const std::string reason = context < config_.minContextForConfirmation()
                                   ? "insufficient context (" + platform::text::formatFixed(context, 1) + "s)"
                                   : std::string("low confidence");
    logger_.debug("VOLATILE (" + slidingWindowFloatDescription(confidence) + "): " + reason + " - updated volatile '" + text + "'");
}

// ---- Recovery --------------------------------------------------------------------

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception& error) {
    // Errors of this module are handled by kind. For others nothing is known about the decoder, so
    // its state is renewed to be sure.
    const auto* own = dynamic_cast<const SlidingWindowAsrError*>(&error);
    logger_.warning("Attempting error recovery for: " + (own ? own->debugDescription() : std::string(error.what())));
    if (!own) {
        resetDecoderForRecovery();
        return;
    }
    using Kind = SlidingWindowAsrError::Kind;
    switch (own->kind()) {
        case Kind::streamAlreadyExists:
            logger_.error("Stream already exists - cannot recover automatically");
            break;
        // A buffer that failed before decoding has not touched the decoder state, so that state is
        // kept.
        case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
        case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
        case Kind::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery();
            break;
        case Kind::invalidConfiguration:
            logger_.error("Configuration error cannot be recovered automatically");
            break;
        case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
        case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
    }
}

// Renews the decoder state alone; the gathered tokens and transcripts stay, and the next window is
// still given those tokens. Expects the lock to be held.
void SlidingWindowAsrManager::resetDecoderForRecovery() {
    if (!asrManager_) return;
    decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    logger_.info("Successfully reset decoder state during error recovery");
}

// ---- Pure helpers -------------------------------------------------------------------

std::vector<int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<int64_t> frames,
                                                                     int64_t windowStartSample) {
    // Whole frames only: 144000 / 1280 is 112.5 and counts as 112, the same offset that
    // processWindow passes to the recogniser.
    const int64_t offset = windowStartSample / samplesPerEncoderFrame;
    if (frames.empty() || offset == 0) return frames;
    for (int64_t& frame : frames) frame += offset;
    return frames;
}

// Also joins the confirmed text to the volatile one. Returning the other side when one is empty
// avoids a stray space at either end.
std::string SlidingWindowAsrManager::appendingVolatile(const std::string& volatileText,
                                                       const std::string& windowText) {
    if (volatileText.empty()) return windowText;
    if (windowText.empty()) return volatileText;
    return volatileText + " " + windowText;
}

// Finds how the window's last word was rendered, so that removeTrailingWord can find it later. For
// raw text "call jon." and a replacement of "jon" by "John", both sides normalise to "jon" and the
// result is "John".
std::optional<std::string> SlidingWindowAsrManager::renderedLastWord(
    const std::string& rawText, const std::string& renderedText,
    const std::vector<VocabularyRescorer::RescoringResult>& replacements) {
    const auto rawWords = wordsOf(rawText);
    if (rawWords.empty()) return std::nullopt;
    const std::string lastRaw = normalizedWord(rawWords.back());
    // Searching from the back lets the last entry win when the same word was replaced several
    // times.
    const auto match = std::find_if(replacements.rbegin(), replacements.rend(), [&](const auto& replacement) {
        return replacement.shouldReplace && normalizedWord(replacement.originalWord) == lastRaw;
    });
    if (match != replacements.rend() && match->replacementWord && !match->replacementWord->empty()) {
        return *match->replacementWord;
    }
    // No replacement touched the last raw word, or it had no text, so the last word of the
    // rendered text stands in, with its punctuation and case.
    const auto renderedWords = wordsOf(renderedText);
    if (renderedWords.empty()) return std::nullopt;
    return renderedWords.back();
}

}  // namespace velora
