// The parallel road of long-audio transcription: scheduling chunks on a pool
// of recognisers, collecting their tokens in chunk order, joining them and
// building the result.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/dispatch/BoundedTaskGroup.h"
#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/asr/parakeet/PieceText.h"

namespace velora {

namespace {

constexpr int64_t processSamplesPerFrame = 1280;
constexpr int64_t modelWindowSamples = 240000;

bool isBlankText(const std::string& text) {
    for (char32_t scalar : platform::text::unicodeScalars(text)) {
        const bool lineBreak = scalar == U'\n' || scalar == U'\r' || scalar == U'\v' || scalar == U'\f' ||
                               scalar == U'\u0085' || scalar == U'\u2028' || scalar == U'\u2029';
        if (!lineBreak && !PieceText::isHorizontalSpace(scalar)) return false;
    }
    return true;
}

}  // namespace

// Everything one chunk decode needs, fixed when the chunk is scheduled.
struct ChunkProcessor::ChunkTask {
    int64_t decoderLayers = 2;
    // The chunk reads [readStart, readEnd) of the recording itself, on its
    // worker: copying every window on the scheduling thread would make that
    // one thread the limit of the whole run.
    const AudioSampleSource* source = nullptr;
    int64_t readStart = 0;
    int64_t readCount = 0;
    std::vector<float> buffer;  // storage to read into, recycled from an earlier chunk
    int64_t contextSamples = 0;
    int64_t timestampStart = 0;
    bool isLastChunk = false;
    ChunkRecognizer* worker = nullptr;
    int64_t maxModelSamples = modelWindowSamples;
    std::optional<Language> language;
    std::optional<int64_t> emitAfterFrame;
    int64_t index = 0;
    int64_t workerIndex = 0;
};

// One long-lived task per worker recogniser on a bounded task group. Each
// worker takes chunks from its own one-slot mailbox, so a worker never holds
// two chunks; finished chunks come back through one queue in any order. The
// first failing chunk cancels the group, which stops every other decode.
class ChunkProcessor::ChunkScheduler {
public:
    ChunkScheduler(size_t workerCount, const platform::dispatch::CancellationToken& cancellation)
        : mailboxes_(workerCount), mailboxChanged_(workerCount), group_(workerCount, cancellation) {
        wakeOnCancel_ = group_.token().onCancel([this] { wakeEveryone(); });
        try {
            for (size_t worker = 0; worker < workerCount; ++worker) {
                group_.add([this, worker](const platform::dispatch::CancellationToken& token) { serve(worker, token); });
            }
        } catch (...) {
            // No destructor runs for a half-built scheduler: release the
            // workers already waiting before the group joins them.
            close();
            group_.cancel();
            throw;
        }
    }

    // Stops the workers (a running decode stops at its next cancellation
    // point) and waits for them.
    ~ChunkScheduler() {
        close();
        group_.cancel();
    }

    ChunkScheduler(const ChunkScheduler&) = delete;
    ChunkScheduler& operator=(const ChunkScheduler&) = delete;

    void submit(ChunkTask task) {
        const auto worker = static_cast<size_t>(task.workerIndex);
        std::lock_guard lock(mutex_);
        mailboxes_[worker] = std::move(task);
        mailboxChanged_[worker].notify_one();
    }

    // The next finished chunk; none once the group is cancelled (a chunk
    // failed, or the caller cancelled).
    std::optional<TaskResult> nextResult() {
        std::unique_lock lock(mutex_);
        resultsChanged_.wait(lock, [this] { return !results_.empty() || group_.token().isCancelled(); });
        if (group_.token().isCancelled()) return std::nullopt;
        TaskResult result = std::move(results_.front());
        results_.pop_front();
        return result;
    }

    // Waits for every worker to end; throws the first chunk failure, or
    // CancellationError when the run was cancelled.
    void finish() {
        close();
        group_.wait();
        group_.token().throwIfCancelled();
    }

private:
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wakeEveryone();
    }

    void wakeEveryone() {
        std::lock_guard lock(mutex_);
        for (auto& changed : mailboxChanged_) changed.notify_all();
        resultsChanged_.notify_all();
    }

    void serve(size_t worker, const platform::dispatch::CancellationToken& token) {
        for (;;) {
            ChunkTask task;
            {
                std::unique_lock lock(mutex_);
                mailboxChanged_[worker].wait(lock, [&] { return mailboxes_[worker] || closed_ || token.isCancelled(); });
                if (!mailboxes_[worker] || token.isCancelled()) return;
                task = std::move(*mailboxes_[worker]);
                mailboxes_[worker].reset();
            }
            TaskResult result = runChunkTask(std::move(task));
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            resultsChanged_.notify_one();
        }
    }

    // Declared before the group: the group's destructor joins the workers,
    // which use these until they return.
    // Each sleeper has its own condition, so handing over a chunk or a result
    // wakes only the thread it is for.
    std::mutex mutex_;
    std::vector<std::optional<ChunkTask>> mailboxes_;
    std::vector<std::condition_variable> mailboxChanged_;
    std::condition_variable resultsChanged_;
    std::deque<TaskResult> results_;
    bool closed_ = false;
    platform::dispatch::BoundedTaskGroup group_;
    platform::dispatch::CancellationToken::Registration wakeOnCancel_;
};

std::optional<std::vector<std::shared_ptr<ChunkRecognizer>>> ChunkProcessor::makeWorkerPool(ChunkRecognizer& manager,
                                                                                           int64_t count) const {
    if (count < 1) return std::nullopt;
    // The caller's recogniser is borrowed, not owned.
    std::vector<std::shared_ptr<ChunkRecognizer>> pool{std::shared_ptr<ChunkRecognizer>(std::shared_ptr<void>(), &manager)};
    if (count == 1) return pool;
    for (int64_t worker = 1; worker < count; ++worker) {
        std::shared_ptr<ChunkRecognizer> clone = manager.makeWorkerClone();
        if (!clone) return std::nullopt;
        pool.push_back(std::move(clone));
    }
    logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
    return pool;
}

std::vector<FrameToken> ChunkProcessor::chunkTokens(const ChunkRecognizer::InferenceResult& result) {
    const TdtHypothesis& hypothesis = result.hypothesis;
    if (hypothesis.ySequence.empty() || result.encoderSequenceLength == 0) return {};
    const size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) {
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    const bool hasDurations = hypothesis.tokenDurations.size() == count;
    std::vector<FrameToken> tokens;
    tokens.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          hasDurations ? hypothesis.tokenDurations[i] : 0});
    }
    return tokens;
}

ChunkProcessor::TaskResult ChunkProcessor::runChunkTask(ChunkTask task) {
    // Every chunk decodes from a zeroed state of its own, so chunks never
    // depend on each other.
    TdtDecoderState state = TdtDecoderState::make(task.decoderLayers);
    if (task.readCount <= 0) return {task.index, {}, task.workerIndex, std::move(task.buffer)};
    // Room for the padding too, so padding does not move the samples.
    task.buffer.reserve(static_cast<size_t>(std::max(task.readCount, task.maxModelSamples)));
    readInto(*task.source, task.buffer, task.readStart, task.readCount);

    const auto count = static_cast<int64_t>(task.buffer.size());
    ChunkRecognizer::InferenceRequest request;
    request.samples = std::move(task.buffer);
    if (count < task.maxModelSamples) request.samples.resize(static_cast<size_t>(task.maxModelSamples), 0.0f);
    request.originalLength = count;
    request.actualAudioFrames = static_cast<int64_t>(
        std::ceil(static_cast<double>(count - task.contextSamples) / static_cast<double>(processSamplesPerFrame)));
    request.contextFrameAdjustment = task.contextSamples / processSamplesPerFrame;
    request.isLastChunk = task.isLastChunk;
    request.globalFrameOffset = task.timestampStart / processSamplesPerFrame;
    request.language = task.language;
    request.emitTokensAfterGlobalFrame = task.emitAfterFrame;
    if (task.emitAfterFrame) request.initialTimeIndexOverride = 0;

    std::vector<FrameToken> tokens = chunkTokens(task.worker->executeMLInferenceWithTimings(request, state));
    return {task.index, std::move(tokens), task.workerIndex, std::move(request.samples)};
}

ASRResult ChunkProcessor::process(ChunkRecognizer& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const platform::dispatch::CancellationToken& cancellation) const {
    // Decodes on this thread (dual decoding, the repair) stop with the caller's token too.
    platform::dispatch::CancellationScope scope(cancellation);
    const ASRConfig& config = manager.config();
    auto pool = makeWorkerPool(manager, std::max<int64_t>(1, config.parallelChunkConcurrency()));
    if (!pool) pool = makeWorkerPool(manager, 1);
    std::vector<ChunkRecognizer*> workers;
    for (const auto& worker : *pool) workers.push_back(worker.get());

    const bool melChunkContext = manager.melChunkContext();
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const bool v3Family = version && version->isV3Family();
    const int64_t decoderLayers = version && *version == AsrModelVersion::tdtCtc110m ? 1 : 2;

    if (config.dualDecodeArbitration() && !melChunkContext && v3Family) {
        return processWithDualDecodeArbitration(manager, workers, decoderLayers, modelWindowSamples, version,
                                                startTime, progressHandler, language, cancellation);
    }

    const Layout layout = chunkLayout(melChunkContext, version);
    // Silence-aligned starts are worked out one ahead of the chunk being
    // scheduled, so their energy searches run while earlier chunks decode
    // instead of holding every decode back until the whole list is known.
    const bool silenceAligned = (v3Family && !melChunkContext) || layout.warmupPrefixSamples >= 1;
    const std::vector<ChunkStartDecision> regularStarts =
        silenceAligned ? std::vector<ChunkStartDecision>{} : regularChunkStarts(layout.strideSamples);
    auto startAfter = [&](size_t next, const ChunkStartDecision& current) -> std::optional<ChunkStartDecision> {
        if (silenceAligned) {
            return silenceAlignedStart(static_cast<int64_t>(next), current.start, layout.chunkSamples,
                                       layout.strideSamples, layout.warmupPrefixSamples >= 1);
        }
        if (next < regularStarts.size()) return regularStarts[next];
        return std::nullopt;
    };
    const bool trimSpeechEnd = v3Family || (version && *version == AsrModelVersion::tdtJa);
    const int64_t speechEnd = trimSpeechEnd ? speechEndSamples() : totalSamples_;

    std::vector<std::optional<std::vector<FrameToken>>> results;
    std::vector<int64_t> freeWorkers;
    for (size_t worker = 0; worker < workers.size(); ++worker) freeWorkers.push_back(static_cast<int64_t>(worker));
    int64_t inFlight = 0;
    std::vector<std::vector<float>> spareBuffers;
    ChunkScheduler scheduler(workers.size(), cancellation);

    auto collectNextResult = [&] {
        if (inFlight == 0) return;
        std::optional<TaskResult> result = scheduler.nextResult();
        if (!result) {
            scheduler.finish();
            throw platform::dispatch::CancellationError();
        }
        results[static_cast<size_t>(result->index)] = std::move(result->tokens);
        freeWorkers.push_back(result->workerIndex);
        if (result->spareBuffer.capacity() > 0) spareBuffers.push_back(std::move(result->spareBuffer));
        --inFlight;
    };

    ChunkStartDecision decision{0, false};
    for (int64_t index = 0; decision.start < totalSamples_; ++index) {
        cancellation.throwIfCancelled();
        const std::optional<ChunkWindow> window = chunkWindow(index, decision, layout, speechEnd, trimSpeechEnd);
        if (!window) break;
        if (freeWorkers.empty()) collectNextResult();
        std::vector<float> buffer;
        if (!spareBuffers.empty()) {
            buffer = std::move(spareBuffers.back());
            spareBuffers.pop_back();
        }
        const int64_t workerIndex = freeWorkers.front();
        freeWorkers.erase(freeWorkers.begin());

        results.emplace_back();
        scheduler.submit({decoderLayers, sampleSource_.get(), window->readStart, window->readEnd - window->readStart,
                          std::move(buffer), window->contextSamples, window->timestampStart,
                          window->isLastChunk, workers[static_cast<size_t>(workerIndex)], modelWindowSamples, language,
                          window->emitAfterFrame, index, workerIndex});
        ++inFlight;
        if (window->isLastChunk) break;

        if (progressHandler) {
            progressHandler(std::clamp(static_cast<double>(window->boundedEnd) / static_cast<double>(totalSamples_),
                                       0.0, 1.0));
        }
        const auto next = static_cast<size_t>(index + 1);
        const ChunkStartDecision nextDecision =
            startAfter(next, decision).value_or(ChunkStartDecision{decision.start + layout.strideSamples, false});
        if (freeWorkers.empty() && inFlight > 0) collectNextResult();
        if (nextDecision.start >= totalSamples_) break;
        decision = nextDecision;
    }
    while (inFlight > 0) {
        cancellation.throwIfCancelled();
        collectNextResult();
    }
    scheduler.finish();

    std::vector<std::vector<FrameToken>> chunks;
    for (auto& chunk : results) chunks.push_back(std::move(chunk).value_or(std::vector<FrameToken>{}));
    const std::vector<FrameToken> tokens = joinChunkTokens(std::move(chunks), manager, *workers.front(), decoderLayers, language);
    return makeResult(tokens, manager, startTime);
}

std::vector<FrameToken> ChunkProcessor::joinChunkTokens(std::vector<std::vector<FrameToken>> chunks,
                                                        ChunkRecognizer& manager, ChunkRecognizer& repairWorker,
                                                        int64_t decoderLayers, std::optional<Language> language) const {
    if (chunks.empty()) return {};
    if (chunks.size() == 1) return enforceMonotonicTimestamps(std::move(chunks.front()));

    const Vocabulary vocabulary = manager.vocabulary();
    const SpliceSafeTokenIds safeIds = spliceSafeTokenIds(vocabulary);
    const CaseVariantIds caseVariants = caseVariantCanonicalIds(vocabulary);
    std::vector<FrameToken> merged = std::move(chunks.front());
    for (size_t chunk = 1; chunk < chunks.size(); ++chunk) merged = mergeChunks(merged, chunks[chunk], safeIds, caseVariants);
    std::vector<FrameToken> tokens = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary);

    const ASRConfig& config = manager.config();
    if (tokens.size() > 1 && config.seamGapRepair()) {
        const float threshold = adaptiveSpeechRmsThreshold();
        tokens = repairSeamGaps(std::move(tokens), repairWorker, decoderLayers, modelWindowSamples,
                                config.seamGapRepairMinGapSeconds(), threshold, spliceSafeTokenIds(vocabulary),
                                vocabulary, language);
    }
    return tokens;
}

ASRResult ChunkProcessor::makeResult(const std::vector<FrameToken>& tokens, ChunkRecognizer& manager,
                                     Clock::time_point startTime) const {
    std::vector<int64_t> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const FrameToken& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();

    ASRResult result;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence = manager.calculateConfidence(static_cast<int64_t>(ids.size()), isBlankText(result.text), confidences);
    result.duration = static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate());
    result.processingTime = processingTime;
    return result;
}

}  // namespace velora
