// The batch recogniser's transcription paths: the entry points for samples,
// buffers and files, one model pass up to 15 s, the chunk processor beyond,
// and window-by-window decoding of a stream.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "platform/audio/AudioFile.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/shared/ASRConstants.h"
#include "velora/shared/AudioSampleSource.h"
#include "velora/shared/AudioSourceFactory.h"

namespace velora {

namespace {

using Clock = std::chrono::steady_clock;

// Length limit of a single model pass: at or below it the samples go through one inference, above
// it through the chunk processor. Every length check in this file compares against this value.
constexpr int64_t maxModelSamples = ASRConstants::maxModelSamples;
// The long-audio path: 2 s of overlap and one encoder frame of mel context.
constexpr double chunkOverlapSeconds = 2.0;
constexpr int64_t chunkMelContextSamples = ASRConstants::samplesPerEncoderFrame;
// A restarted window emits from this many frames before the previous output's last word.
constexpr int64_t seamLookbackFrames = 5;
// Handed to the seam reconciliation together with the wider tolerance below; both are counted in
// encoder frames.
constexpr int64_t seamJitterFrames = 5;
// Serves twice: as the reconciliation's tolerance and, for a restarted window, as the frame
// tolerance of the duplicate search that follows it.
constexpr int64_t seamFrameTolerance = 10;
// Upper bound handed to the duplicate search for the overlap between the previous output and a new
// window.
constexpr int64_t maxOverlapTokens = 12;

// Deletes a disk-backed source's temporary file on every way out.
class TemporaryFileRemoval {
public:
    // Keeps a reference only, so the guarded source has to outlive this object. Declare it after
    // the owner of the source: locals are destroyed in reverse order, so the cleanup then runs
    // first.
    explicit TemporaryFileRemoval(const DiskBackedAudioSampleSource& source) : source_(source) {}
    ~TemporaryFileRemoval() { source_.cleanup(); }
    TemporaryFileRemoval(const TemporaryFileRemoval&) = delete;
    TemporaryFileRemoval& operator=(const TemporaryFileRemoval&) = delete;

private:
    const DiskBackedAudioSampleSource& source_;
};

template <class T>
void dropLeading(std::vector<T>& values, int64_t count) {
    // The count is clamped at both ends: -3 removes nothing, and 20 on a vector of 8 removes 8.
    // Without the clamp, erase could be given an iterator past the end.
    const auto removed = std::min(values.size(), static_cast<std::size_t>(std::max<int64_t>(count, 0)));
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(removed));
}

// The samples zero-filled to one model window (a longer window is kept whole);
// the zeros also cover any frame alignment.
std::vector<float> windowSamples(const std::vector<float>& samples) {
    // Reserving the final size first lets the copy and the zero fill share one allocation.
    const std::size_t size = std::max(samples.size(), static_cast<std::size_t>(maxModelSamples));
    std::vector<float> window;
    window.reserve(size);
    window.assign(samples.begin(), samples.end());
    window.resize(size, 0.0f);
    return window;
}

// Turns frames counted from a window's start into frames of the whole stream: with an offset of
// 100, frames 3 and 7 become 103 and 107. The input stays as it is, because callers still need the
// window-relative values.
std::vector<int64_t> shifted(const std::vector<int64_t>& frames, int64_t offset) {
    std::vector<int64_t> global(frames);
    for (int64_t& frame : global) frame += offset;
    return global;
}

}  // namespace

// Shortest input the recogniser accepts, in samples at the configured rate. The cast drops any
// fraction, so the limit is rounded down; an input of exactly this length passes.
int64_t AsrManager::minimumSampleCount() const {
    return static_cast<int64_t>(static_cast<double>(config_.sampleRate()) * ASRConstants::minimumAudioDurationSeconds);
}

std::function<void(double)> AsrManager::progressReporter() {
    // Held weakly: a chunked transcription in flight does not keep the recogniser alive.
    std::weak_ptr<AsrManager> weakSelf = weak_from_this();
    return [weakSelf](double fraction) {
        // The pointer is locked anew for each report, so the manager lives at least until that
        // report returns. Once the manager is gone, reports are silently dropped.
        if (const auto self = weakSelf.lock()) self->progressEmitter_.report(fraction);
    };
}

// ---- Entry points --------------------------------------------------------------

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    // Progress is tracked just for input that will be chunked. The comparison mirrors the one in
    // transcribeWithState(): exactly maxModelSamples still counts as short.
    const bool longInput = static_cast<int64_t>(samples.size()) > maxModelSamples;
    if (longInput) progressEmitter_.ensureSession();
    ASRResult result;
    try {
        result = transcribeWithState(samples, decoderState, language);
    } catch (...) {
        // The session ends with the same exception the caller receives, so a listener on the
        // progress stream learns of the failure too. This includes the not-initialized error
        // thrown before any decoding.
        if (longInput) progressEmitter_.failSession(std::current_exception());
        throw;
    }
    if (longInput) progressEmitter_.finishSession();
    return result;
}

// The resampled samples join the array path above, so the length limits apply to the count after
// conversion, not to the buffer's own frame count.
ASRResult AsrManager::transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    // With streaming enabled, the length after resampling is estimated from the file's format
    // before any audio is converted, so a long file need not be loaded into memory as a whole.
    if (config_.streamingEnabled()) {
        double estimatedSamples = 0.0;
        {
            const auto file = platform::audio::AudioFile::openForReading(url);
            const double fileRate = file.processingFormat().sampleRate();
            // Frames scaled by the ratio of the rates and rounded up: 320,000 frames at 32 kHz
            // with a 16 kHz target give 160,000 samples.
            estimatedSamples =
                std::ceil(static_cast<double>(config_.sampleRate()) / fileRate * static_cast<double>(file.length()));
            // A zero rate has already made the estimate infinite or NaN by floating-point
            // division, which does not trap. The negated comparison also catches a NaN rate, which
            // `fileRate <= 0.0` would let through.
            if (!(fileRate > 0.0) || !std::isfinite(estimatedSamples)) {
                throw platform::audio::AudioFileError(
                    platform::audio::AudioFileError::Kind::cannotOpen,
                    "The audio file \"" + url.string() + "\" could not be opened: its format reports no sample rate");
            }
        }
        // An estimate equal to the threshold stays in memory; just a larger one goes to disk.
        if (estimatedSamples > static_cast<double>(config_.streamingThreshold())) {
            return transcribeDiskBacked(url, decoderState, language);
        }
    }
    return transcribe(audioConverter_.resampleAudioFile(url), decoderState, language);
}

// Converts the file into a disk-backed source and hands it to the chunk processor whatever its
// length, even if it would fit in one pass. The caller's decoder state is not used on this path.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language) {
    if (!isAvailable()) throw ASRError::notInitialized();
    // The clock starts before the conversion, so the start time given to the processor covers that
    // work as well.
    const Clock::time_point startTime = Clock::now();
    AudioSourceFactory::Result made = AudioSourceFactory().makeDiskBackedSource(url, config_.sampleRate());
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(made.source));
    // Covers exits that have no cleanup of their own, such as an exception from opening the
    // progress session. On the other paths cleanup() runs explicitly first and then again from
    // this guard.
    const TemporaryFileRemoval removal(*source);

    const int64_t sampleCount = source->sampleCount();
    // Checked against the real converted count rather than the estimate, and before a progress
    // session is opened, so a rejected file leaves no session to be failed.
    if (sampleCount < minimumSampleCount()) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool longInput = sampleCount > maxModelSamples;
    if (longInput) progressEmitter_.ensureSession();

    ASRResult result;
    try {
        const ChunkProcessor processor(source, sampleCount, AppLogger("ChunkProcessor"), chunkOverlapSeconds,
                                       chunkMelContextSamples, 0);
        result = processor.process(*this, startTime, progressReporter(), language);
    } catch (...) {
        // The source is cleaned up before the session is failed, as it is before finishSession()
        // below, so listeners hear of the end after the cleanup call.
        source->cleanup();
        if (longInput) progressEmitter_.failSession(std::current_exception());
        throw;
    }
    source->cleanup();
    if (longInput) progressEmitter_.finishSession();
    return result;
}

// ---- Shared path -----------------------------------------------------------------

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language) {
    // Availability is tested before length, so a manager without models reports that it is not
    // initialized even when the samples are also too short.
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto sampleCount = static_cast<int64_t>(samples.size());
    if (sampleCount < minimumSampleCount()) throw ASRError::invalidAudioData();
    const Clock::time_point startTime = Clock::now();

    // The one-pass path advances the caller's decoder state, whereas the chunked path below does
    // not; callers cannot rely on the state having moved after a long input.
    if (sampleCount <= maxModelSamples) return transcribeInOnePass(samples, decoderState, language, startTime);

    // The chunk processor keeps decoder states of its own; the caller's is untouched.
    const ChunkProcessor processor(std::make_shared<const ArrayAudioSampleSource>(samples), sampleCount,
                                   AppLogger("ChunkProcessor"), chunkOverlapSeconds, chunkMelContextSamples, 0);
    return processor.process(*this, startTime, progressReporter(), language);
}

ASRResult AsrManager::transcribeInOnePass(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, Clock::time_point startTime) {
    InferenceRequest request;
    request.samples = windowSamples(samples);
    // The length comes from the samples before padding, so the request carries both the full-size
    // window and how much of it is audio.
    request.originalLength = frameAlignedLength(static_cast<int64_t>(samples.size()), true);
    request.isLastChunk = true;
    request.language = language;
    const InferenceResult inference = executeMLInferenceWithTimings(request, decoderState);
    const TdtHypothesis& hypothesis = inference.hypothesis;

    ASRResult result;
    result.text = convertTokensToText(hypothesis.ySequence);
    // Tokens, timestamps, confidences and durations are parallel lists of one hypothesis; entry i
    // of each describes the same token.
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    result.confidence = calculateConfidence(static_cast<int64_t>(hypothesis.ySequence.size()), isBlankText(result.text),
                                            hypothesis.tokenConfidences);
    // Duration is that of the caller's samples, without the zero padding: 80,000 samples at 16 kHz
    // give 5 s.
    result.duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate());
    result.processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    return result;
}

// ---- Windows of a stream -------------------------------------------------------------

AsrManager::ChunkTranscription AsrManager::transcribeChunk(
    const std::vector<float>& samples, TdtDecoderState& decoderState, const std::vector<int64_t>& previousTokens,
    const std::optional<std::vector<int64_t>>& previousTokenTimestamps, int64_t globalFrameOffset, bool isLastChunk,
    std::optional<Language> language) {
    const std::size_t previousCount = previousTokens.size();

    // One vocabulary is held for the whole call, so the previous and the current tokens are turned
    // into pieces by the same table even if other models are loaded meanwhile.
    const auto vocabulary = vocabularySnapshot();
    std::optional<int64_t> trailingWordStart;
    std::vector<std::string> previousPieces;
    InferenceRequest request;
    request.samples = windowSamples(samples);
    // Only a stream's first window is aligned: later ones keep the stream's frame grid.
    request.originalLength = frameAlignedLength(static_cast<int64_t>(samples.size()), previousCount == 0);
    request.isLastChunk = isLastChunk;
    request.language = language;

    // Previous tokens with timestamps lead to a restart with a fresh decoder. A first window, or
    // previous tokens without timestamps, continues with the decoder state the caller passed in.
    const bool restarted = previousCount > 0 && previousTokenTimestamps.has_value();
    if (restarted) {
        const std::vector<int64_t>& frames = *previousTokenTimestamps;
        // The maximum is searched for instead of taking the last entry, so the result does not
        // depend on the frames being sorted. An empty list gives 0.
        const int64_t latestFrame = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
        int64_t anchor = latestFrame;
        // Frames can be matched to tokens just when the counts agree. Otherwise the anchor stays
        // at the latest frame, no trailing word is set and the seam reconciliation below is
        // skipped.
        if (frames.size() == previousCount) {
            previousPieces = piecesOf(previousTokens, *vocabulary);
            trailingWordStart = trailingWordStartIndex(previousPieces);
            if (trailingWordStart) anchor = frames[static_cast<std::size_t>(*trailingWordStart)];
        }
        // A fresh decoder re-decodes the previous output's last word in full,
        // so the seam can be reconciled from whole words.
        decoderState = TdtDecoderState::make(decoderLayerCount());
        // Converts the stream-wide anchor into a frame of this window, less the lookback. Anchor
        // 180 with offset 150 gives 180 - 150 - 5 = 25; anchor 152 would give -3 and is raised to
        // 0.
        request.emitTokensAfterGlobalFrame = std::max<int64_t>(anchor - globalFrameOffset - seamLookbackFrames, 0);
        request.initialTimeIndexOverride = 0;
    }

    const InferenceResult inference = executeMLInferenceWithTimings(request, decoderState);
    const TdtHypothesis& hypothesis = inference.hypothesis;
    std::vector<int64_t> tokens = hypothesis.ySequence;
    std::vector<int64_t> timestamps = hypothesis.timestamps;
    std::vector<float> confidences = hypothesis.tokenConfidences;

    int64_t droppedPrevious = 0;
    std::vector<int64_t> overlapTokens = previousTokens;
    std::optional<std::vector<int64_t>> overlapFrames = previousTokenTimestamps;
    if (restarted && trailingWordStart) {
        // The previous side is compared in stream frames, so the current and the suppressed
        // timestamps are shifted by the window's offset first. The result says how many tokens to
        // drop on either side of the seam.
        const SeamReconciliation seam = reconcileFinalWindowSeam(
            previousTokens, *previousTokenTimestamps, *trailingWordStart, tokens,
            shifted(timestamps, globalFrameOffset), piecesOf(tokens, *vocabulary), previousPieces,
            piecesOf(hypothesis.suppressedTokens, *vocabulary),
            shifted(hypothesis.suppressedTimestamps, globalFrameOffset), seamJitterFrames, seamFrameTolerance);
        // The three lists must lose the same number of leading entries, or timestamps and
        // confidences would belong to the wrong tokens.
        dropLeading(tokens, seam.droppedCurrent);
        dropLeading(timestamps, seam.droppedCurrent);
        dropLeading(confidences, seam.droppedCurrent);
        const auto kept = static_cast<std::ptrdiff_t>(*trailingWordStart);
        // The trailing word has just been reconciled, so the duplicate search sees just the tokens
        // before it. With 9 previous tokens and a trailing word starting at index 7, tokens 0 to 6
        // and their frames remain.
        overlapTokens.assign(previousTokens.begin(), previousTokens.begin() + kept);
        overlapFrames = std::vector<int64_t>(previousTokenTimestamps->begin(), previousTokenTimestamps->begin() + kept);
        if (seam.droppedPrevious > 0 || seam.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(seam.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(seam.droppedCurrent) +
                          " leading current token(s)");
        }
        droppedPrevious = seam.droppedPrevious;
    }

    // Shifted only now, after the leading entries are dropped, so that the frames line up with the
    // remaining tokens. Without previous frames both sides are passed as absent.
    const std::optional<std::vector<int64_t>> currentFrames =
        overlapFrames ? std::optional<std::vector<int64_t>>(shifted(timestamps, globalFrameOffset)) : std::nullopt;
    const Deduplication deduplication = removeDuplicateTokenSequence(
        overlapTokens, tokens, maxOverlapTokens, overlapFrames, currentFrames,
        restarted ? seamFrameTolerance : ASRConstants::duplicateFrameTolerance, punctuationTokenIds());
    // The search returns the shortened token list itself; the timestamps and confidences still
    // have to be cut by the same count.
    if (deduplication.removedCount > 0) {
        dropLeading(timestamps, deduplication.removedCount);
        dropLeading(confidences, deduplication.removedCount);
    }
    // The returned timestamps are still relative to this window, not to the stream. The last value
    // counts tokens of the previous output that the seam gave up, which the caller has to take off
    // its end.
    return {deduplication.deduped, std::move(timestamps), std::move(confidences), inference.encoderSequenceLength,
            droppedPrevious};
}

}  // namespace velora
