/*
 * Turns appended audio into a transcript and token timings, window by window. Samples collect in
 * `samples_`; processBufferedAudio() and finish() then run each planned window through features,
 * encoder and decoder, and addTiming() spreads the tokens over the state that the transcript and
 * the consume calls read. With vocabulary boosting on, a second audio buffer and a second timing
 * list wait until maybeRescoreSegment() turns them into final text. Each audio buffer has a stream
 * position for its first sample, which must move whenever samples are dropped from its front.
 * Models must be loaded before processing, and the private helpers expect `mutex_` to be held.
 */
#include "velora/asr/parakeet/unified/StreamingUnifiedAsrManager.h"

#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"
#include "velora/asr/parakeet/unified/UnifiedFeatureProviders.h"
#include "velora/models/ModelNames.h"

#include <algorithm>
#include <span>
#include <cmath>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Appends a timing, first ending the previous one no later than its start.
void appendShortening(std::vector<TokenTiming>& timings, const TokenTiming& timing) {
    // A previous timing of 1.00 to 1.08 followed by one starting at 1.04 is cut to end at 1.04. If
    // the new one starts before 1.00, the previous ends at its own start, so shortening gives a
    // zero length and not a negative one.
    if (!timings.empty() && timings.back().endTime > timing.startTime) {
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    }
    timings.push_back(timing);
}

std::string joinedTokens(const std::vector<TokenTiming>& timings, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < timings.size(); ++i) text += timings[i].token;
    return text;
}

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<coreml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                                       ModelLoader modelLoader)
    : modelLoader_(std::move(modelLoader)),
      config_(config),
      encoderPrecision_(encoderPrecision),
      windower_{config},
      mlConfiguration_(configuration.value_or(UnifiedModelLoader::defaultConfiguration())) {}

// Built anew for each load, so it picks up a configuration that loadModels() has just stored.
UnifiedModelLoader::Request StreamingUnifiedAsrManager::request() const {
    return {.encoderFile = ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
            .precision = encoderPrecision_,
            .mlConfiguration = mlConfiguration_,
            .config = config_,
            .melWindowSamples = config_.windowSamples()};
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& from) {
    std::lock_guard lock(mutex_);
    loadFromFolder(from);
}

// Takes no lock itself: both callers already hold `mutex_`, which is not recursive.
void StreamingUnifiedAsrManager::loadFromFolder(const fs::path& folder) {
    logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
    UnifiedModelLoader::load(folder, request(), models_, logger_, modelLoader_);
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                            const std::optional<coreml::MLModelConfiguration>& configuration,
                                            const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    // Stored before request() reads it, and kept for later loads that pass no configuration.
    if (configuration) mlConfiguration_ = *configuration;
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    UnifiedModelLoader::fetchAndLoad(to, request(), variant, progressHandler,
                                     [this](const fs::path& folder) { loadFromFolder(folder); });
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config) {
    // Built before the lock is taken, so audio calls are not held up meanwhile and a throwing
    // constructor leaves the current session in place.
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    // Boosting audio restarts at the end of what has been appended so far. With
    // `samplesGlobalStart_` at 32000 and 48000 samples buffered, the new start is 80000.
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    // With a session set, currentTranscript() no longer reads `transcriptCache_`, so its text has
    // to move over or it would vanish from the transcript.
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const auto converted = audioConverter_.resampleBuffer(buffer);
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    // The same converted samples go to both buffers, so a stream position means the same moment in
    // either.
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::requireModels(bool needTokenizer) const {
    if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision ||
        (needTokenizer && !models_.tokenizer)) {
        throw ASRError::notInitialized();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::unique_lock lock(mutex_);
    requireModels(false);
    runWindowsAndNotify(lock, false);
}

std::string StreamingUnifiedAsrManager::finish() {
    std::unique_lock lock(mutex_);
    requireModels(true);
    return runWindowsAndNotify(lock, true);
}

std::string StreamingUnifiedAsrManager::runWindowsAndNotify(std::unique_lock<std::mutex>& lock, bool isFinal) {
    std::vector<std::string> transcripts;
    try {
        runWindows(isFinal, transcripts);
    } catch (...) {
        // Reports the windows that succeeded before the error goes on to the caller; notify()
        // takes the lock again before returning.
        notify(lock, transcripts);
        throw;
    }
    // Read before notify(), which releases the mutex and so lets another thread append, process or
    // reset.
    std::string text = currentTranscript();
    notify(lock, transcripts);
    return text;
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal, std::vector<std::string>& transcripts) {
    // Spares building a transcript per window when nobody listens.
    const bool callback = static_cast<bool>(partialCallback_);
    // The planner counts in stream positions, so it gets the total length received and not the
    // size of the trimmed buffer.
    while (const auto plan =
               windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal)) {
        if (processWindow(*plan) && callback) transcripts.push_back(currentTranscript());
        trimSamples();
    }
    // Runs once after the loop, so a segment can span tokens from several windows.
    if (maybeRescoreSegment(isFinal) && callback) transcripts.push_back(currentTranscript());
}

bool StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan& plan) {
    if (!models_.melExtractor || !models_.encoder) throw ASRError::notInitialized();
    const auto& extractor = *models_.melExtractor;
    // Plans are in stream positions; subtracting the position of the first retained sample gives
    // indices into `samples_`.
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    // A window longer than the front end's would not fit its buffer either.
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()) || localEnd < localStart ||
        localEnd - localStart > extractor.windowSamples()) {
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    }
    const auto features = extractor.features(
        std::span(samples_).subspan(static_cast<std::size_t>(localStart), static_cast<std::size_t>(localEnd - localStart)));

    const UnifiedEncoderFeatureProvider inputs(features.mel, features.length);
    const auto outputs = models_.encoder->prediction(inputs);
    const auto encodedValue = outputs->featureValue("encoder");
    const auto lengthValue = outputs->featureValue("encoder_length");
    if (!encodedValue || !lengthValue || lengthValue->multiArrayValue()->count() < 1) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    const auto& encoded = *encodedValue->multiArrayValue();
    // Frames are the third dimension. An output of another rank counts as having none, so nothing
    // is decoded from it.
    const std::int64_t available = encoded.shape().size() == 3 ? encoded.shape()[2] : 0;
    // A length beyond the output (or below 0) is held to what the output has.
    const auto valid = static_cast<std::int64_t>(
        std::clamp<double>(lengthValue->multiArrayValue()->value(0), 0, double(available)));
    // Both bounds are relative to the window. With a window starting at frame 100, 170 frames
    // already decoded, 95 valid frames and 10 of right context, `first` is 70 and `last` is 85:
    // stream frames 170 to 184 are decoded and the counter becomes 185.
    const std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t last = valid - plan.rightContextFrames;
    // A window that adds no frames, or that starts beyond the decoded ones, leaves the counter as
    // it was.
    if (first < 0 || first >= last) return false;
    // Advanced before decoding, so frames whose decoding throws are not offered to the decoder
    // again by a later window.
    windower_.decodedFrames = plan.startFrame + last;
    if (!models_.rnntDecoder) return false;
    const auto emissions = models_.rnntDecoder->decode(encoded, {first, last}, plan.startFrame);
    if (models_.tokenizer) {
        // Seconds per encoder frame: 1280 samples at 16000 Hz, for instance, would give 0.08. Each
        // token is first given one frame's length, and appendShortening() cuts it if the next
        // starts sooner.
        const double step = double(config_.frameSamples) / double(config_.sampleRate);
        for (const auto& emission : emissions) {
            const auto piece = models_.tokenizer->piece(emission.token);
            if (!piece) continue;
            const double start = double(emission.frame) * step;
            addTiming({RecognizerText::wordMarksAsSpaces(*piece), emission.token, start, start + step, emission.prob});
        }
    }
    return !emissions.empty();
}

// Each timing joins the list for the consume calls as decoded, so rescoring later changes the
// transcript but not the timings handed out. Its text goes to one place only: the waiting segment
// with boosting, the cache without.
void StreamingUnifiedAsrManager::addTiming(TokenTiming timing) {
    appendShortening(pendingTokenTimings_, timing);
    if (vocabularyBoosting_) {
        appendShortening(vocabTimings_, timing);
    } else {
        transcriptCache_ += timing.token;
    }
}

std::string StreamingUnifiedAsrManager::currentTranscript() const {
    // Only the returned copy is trimmed; the stored text keeps its leading spaces, which separate
    // it from what came before.
    if (!vocabularyBoosting_) return std::string(RecognizerText::trimmedBlanks(transcriptCache_));
    return std::string(RecognizerText::trimmedBlanks(rescoredTranscript_ + joinedTokens(vocabTimings_, vocabTimings_.size())));
}

void StreamingUnifiedAsrManager::trimSamples() {
    // Keeps one full window of audio before the consumed position. With 160000 consumed and a
    // window of 128000, samples from 32000 on stay; if the buffer starts at 24000, 8000 are
    // dropped. Early in the stream the result is negative and nothing goes.
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop > 0 && drop <= static_cast<std::int64_t>(samples_.size())) {
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        samplesGlobalStart_ = keepFrom;
    }
}

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                       bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    // Visits the last index down to 1. For " he", "llo", " wor", "ld" the cut is 2: " hello" can
    // be rescored while " world" waits, as more pieces may still extend it.
    for (std::size_t i = timings.size(); i-- > 1;) {
        if (!timings[i].token.empty() && timings[i].token.front() == ' ') return i;
    }
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double startSeconds) {
    std::vector<TokenTiming> local;
    for (const auto& timing : timings) {
        // Leaving timings out makes the result shorter than the input, which maybeRescoreSegment()
        // uses to detect tokens older than its audio.
        if (timing.startTime < startSeconds) continue;
        TokenTiming moved = timing;
        moved.startTime = timing.startTime - startSeconds;
        moved.endTime = std::max(timing.endTime - startSeconds, 0.0);
        local.push_back(std::move(moved));
    }
    return local;
}

bool StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return false;
    if (vocabTimings_.empty()) {
        // With no tokens waiting, only the latest window's length of audio is kept, since tokens
        // still to be decoded may lie in it. A shorter buffer gives a negative count, which drops
        // nothing.
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()) - config_.windowSamples());
        return false;
    }
    // At 16000 Hz this waits for 240000 samples; finish() forces the rescoring whatever the
    // length.
    if (!force && double(vocabAudio_.size()) < double(config_.sampleRate) * vocabSegmentSeconds) return false;
    const auto cut = vocabSegmentCut(vocabTimings_, force);
    // The waiting tokens hold no second word start, so the segment goes on growing until one
    // arrives.
    if (!cut) return false;
    const std::vector<TokenTiming> segment(vocabTimings_.begin(), vocabTimings_.begin() + std::ptrdiff_t(*cut));
    const std::string segmentText = joinedTokens(segment, segment.size());
    const auto local = segmentLocalTimings(segment, double(vocabAudioGlobalStart_) / double(config_.sampleRate));
    std::string newText = segmentText;
    // A smaller count means some token starts before the retained audio, as can happen after
    // boosting is configured again. The segment then joins the transcript with its text as
    // decoded.
    if (local.size() == *cut) {
        if (const auto output = vocabularyBoosting_->rescore(segmentText, local, vocabAudio_)) {
            // Puts the segment's leading space in front of the rescored text, so that its first
            // word does not run into the previous segment.
            newText = (!segmentText.empty() && segmentText.front() == ' ' ? " " : "") + output->text;
        }
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + std::ptrdiff_t(*cut));
    if (!vocabTimings_.empty()) {
        // Keeps a second of audio before the first waiting token. If that token starts at 29.5 s,
        // audio from 28.5 s, sample 456000 at 16000 Hz, stays. A token within the first second
        // gives a negative position, and nothing is dropped.
        const auto keepFrom = static_cast<std::int64_t>(
            std::trunc((vocabTimings_.front().startTime - vocabPreRollSeconds) * double(config_.sampleRate)));
        if (vocabAudioGlobalStart_ < keepFrom) {
            dropVocabAudio(std::min(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_));
        }
    } else {
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    }
    // Unchanged text reads the same as before the segment moved, so the callback is not called for
    // it.
    return newText != segmentText;
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    // maybeRescoreSegment() relies on this when its buffer is shorter than a window.
    if (count <= 0) return;
    count = std::min(count, static_cast<std::int64_t>(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    // Must move by exactly the number erased, or later segments would be matched with the wrong
    // audio.
    vocabAudioGlobalStart_ += count;
}

void StreamingUnifiedAsrManager::notify(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& transcripts) {
    if (transcripts.empty() || !partialCallback_) return;
    // Copied because another thread may replace the member while the mutex is released.
    const PartialTranscriptCallback callback = partialCallback_;
    // Lets the callback call back into this object, for example getPartialTranscript(), without
    // deadlock. If it throws, the lock stays released and the remaining texts are not delivered.
    lock.unlock();
    for (const auto& text : transcripts) callback(text);
    lock.lock();
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

// Draws on the same list as consumeTokenTimings(), so a timing reaches only one of them. Words are
// built per call: one whose pieces fall on both sides of a call comes out as two entries.
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

// Clears the stream's state but keeps the models, the boosting session and the callback. Buffers
// and positions must go to zero together, since the next stream counts from sample 0.
void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    samplesGlobalStart_ = 0;
    vocabAudioGlobalStart_ = 0;
    windower_.consumedSamples = 0;
    windower_.decodedFrames = 0;
    windower_.finalFlushEmitted = false;
    // Left to the end, so that an exception from the decoder finds everything else already
    // cleared.
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (const std::exception&) {
        // Dropping the models below is what matters here.
    }
    // After this, processBufferedAudio() and finish() throw notInitialized until models are loaded
    // again.
    models_ = {};
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    // A notification already under way finishes with the callback it copied.
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

coreml::MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    // Locked because loadModels() can replace the configuration, unlike the const `config_`, which
    // is read without a lock.
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::size_t StreamingUnifiedAsrManager::retainedSampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

// Locks separately from retainedSampleCount(), so the two values can belong to different moments
// if another thread processes audio in between.
std::int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
    std::lock_guard lock(mutex_);
    return samplesGlobalStart_;
}

}  // namespace velora
