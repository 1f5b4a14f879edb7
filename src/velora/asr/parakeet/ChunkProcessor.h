// Transcribes a recording longer than one model window: cuts it into
// overlapping windows (moved into quiet stretches for the v3-family models),
// decodes them in parallel on a pool of recognisers that share one model set,
// joins their token streams across the seams without doubled or lost words,
// repairs gaps left at seams, and returns one ASRResult.
//
//   velora::ChunkProcessor processor(source, source->sampleCount(), velora::AppLogger("ChunkProcessor"),
//                                    2.0, 1280, 0);
//   velora::ASRResult result = processor.process(recogniser, startTime, onProgress, std::nullopt);
//
// Counts are 16 kHz samples; token timestamps are global encoder frames of
// 1280 samples (0.08 s).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/CancellationToken.h"
#include "velora/asr/parakeet/ASRResult.h"
#include "velora/asr/parakeet/AsrModelVersion.h"
#include "velora/asr/parakeet/ChunkRecognizer.h"
#include "velora/asr/parakeet/FrameToken.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioSampleSource.h"
#include "velora/shared/Language.h"

namespace velora {

class ChunkProcessor {
public:
    using Vocabulary = std::unordered_map<int, std::string>;
    // Ids at which a token list may be cut without splitting a word; absent
    // when there is no word information.
    using SpliceSafeTokenIds = std::optional<std::unordered_set<int64_t>>;
    // Id to the canonical id of its group of pieces equal after lower-casing.
    using CaseVariantIds = std::optional<std::unordered_map<int64_t, int64_t>>;
    // Receives the fraction done, 0 to 1, between chunk starts.
    using ProgressHandler = std::function<void(double)>;
    using Clock = std::chrono::steady_clock;

    struct ChunkStartDecision {
        int64_t start = 0;  // where the chunk's own audio begins
        bool useWarmupPrefix = false;

        bool operator==(const ChunkStartDecision&) const = default;
    };

    struct Layout {
        int64_t chunkSamples = 0;
        int64_t strideSamples = 0;
        int64_t melContextSamples = 0;
        int64_t warmupPrefixSamples = 0;

        bool operator==(const Layout&) const = default;
    };

    // The samples one scheduled chunk reads and how its decoder is set up.
    struct ChunkWindow {
        int64_t prefixSamples = 0;
        int64_t nominalEnd = 0;
        int64_t boundedEnd = 0;
        int64_t readStart = 0;
        int64_t readEnd = 0;
        int64_t contextSamples = 0;
        int64_t timestampStart = 0;
        std::optional<int64_t> emitAfterFrame;
        bool isLastChunk = false;

        bool operator==(const ChunkWindow&) const = default;
    };

    // The token lists each chunk plan produced at the probe positions.
    struct DualDecodeProbe {
        std::vector<std::vector<FrameToken>> planA;
        std::vector<std::vector<FrameToken>> planB;
        std::vector<std::vector<FrameToken>> planC;
    };

    // Which plan the probe chose ('A', 'B' or 'C') and the line that says why.
    struct DualDecodeVerdict {
        char plan = 'A';
        std::string logLine;
    };

    // Throws ASRError::processingFailed when `overlapSeconds` is negative, not
    // finite or too large to count in samples, or `sampleSource` is null.
    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, int64_t totalSamples, AppLogger logger,
                   double overlapSeconds, int64_t melContextSamples, int64_t noMelWarmupPrefixFrames);

    const AudioSampleSource& sampleSource() const { return *sampleSource_; }
    int64_t totalSamples() const { return totalSamples_; }
    double overlapSeconds() const { return overlapSeconds_; }
    int64_t melContextSamples() const { return melContextSamples_; }
    int64_t noMelWarmupPrefixFrames() const { return noMelWarmupPrefixFrames_; }

    // ---- Transcription ----------------------------------------------------

    // The recording as one result. Chunks run on up to
    // `parallelChunkConcurrency` recognisers (the caller's plus clones), at
    // most one per worker; their tokens are joined in chunk order whatever
    // order they finish in. Any failure (a sample read, a chunk, the repair)
    // or cancellation stops and joins every chunk task before it is thrown;
    // no partial result is returned.
    ASRResult process(ChunkRecognizer& manager, Clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language,
                      const platform::dispatch::CancellationToken& cancellation =
                          platform::dispatch::CancellationToken::current()) const;

    // The sequential road: three chunk plans, the first chunks decoded under
    // each, one plan kept by token counts, confidences and agreement, the rest
    // decoded with it. Only the first worker is used.
    ASRResult processWithDualDecodeArbitration(ChunkRecognizer& manager,
                                               const std::vector<ChunkRecognizer*>& workers, int64_t decoderLayers,
                                               int64_t maxModelSamples, std::optional<AsrModelVersion> modelVersion,
                                               Clock::time_point startTime, const ProgressHandler& progressHandler,
                                               std::optional<Language> language,
                                               const platform::dispatch::CancellationToken& cancellation =
                                                   platform::dispatch::CancellationToken::current()) const;

    // One window decoded from a fresh decoder state; `warmupSamples` before
    // `chunkStart` are read as left context whose tokens are not emitted. The
    // window that reaches the end of the recording is cut at the speech end
    // and decoded as the last one. `chunkIndex` is not read.
    std::vector<FrameToken> decodeOneChunk(int64_t chunkStart, int64_t chunkIndex, int64_t chunkSamples,
                                           int64_t warmupSamples, int64_t speechEndSamples,
                                           ChunkRecognizer& recognizer, int64_t decoderLayers,
                                           int64_t maxModelSamples, std::optional<Language> language) const;

    // Chooses the plan from the probe's token lists (position by position,
    // the same positions for all three plans).
    DualDecodeVerdict arbitrateDualDecode(const DualDecodeProbe& probe) const;

    // ---- Layout -----------------------------------------------------------

    Layout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // min(chunk / 2, overlap in samples), in whole encoder frames.
    int64_t overlapSamples(int64_t chunkSamples) const;
    // (0, false), then every stride below the end.
    std::vector<ChunkStartDecision> regularChunkStarts(int64_t strideSamples) const;
    // One start per stride grid point below the end, each moved to the
    // quietest frame boundary near its grid point when that is clearly quiet.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // Element `index` of that list given element `index` - 1 (`previous`, a
    // start), so the list can be worked out a start at a time while earlier
    // chunks decode; none past the list's end.
    std::optional<ChunkStartDecision> silenceAlignedStart(int64_t index, int64_t previous, int64_t chunkSamples,
                                                          int64_t strideSamples, bool canUseWarmupPrefix) const;
    // Whether speech (or the end of the recording) follows `start` within 0.2 s.
    bool shouldUseWarmupPrefix(int64_t start) const;
    // Mean square of the samples within `halfWindowSamples` of the centre.
    float boundaryEnergyScore(int64_t center, int64_t halfWindowSamples) const;
    // The end of the last 1280-sample frame, counted from the end, that holds
    // speech; the sample count when none does.
    int64_t speechEndSamples() const;
    // The window of chunk `index`; none when no chunk can start there (which
    // ends scheduling). The window holding the end of the recording is the
    // last one, also when trailing silence was trimmed away from it.
    std::optional<ChunkWindow> chunkWindow(int64_t index, const ChunkStartDecision& decision, const Layout& layout,
                                           int64_t speechEnd, bool trimSpeechEnd) const;

    // ---- Joining ----------------------------------------------------------

    // `right` (the next chunk's tokens) joined onto `left` (everything so far):
    // the overlap is aligned and kept once, and the cut falls on a word start.
    std::vector<FrameToken> mergeChunks(const std::vector<FrameToken>& left, const std::vector<FrameToken>& right,
                                        const SpliceSafeTokenIds& spliceSafeTokenIds,
                                        const CaseVariantIds& caseVariantIds) const;
    // Word-initial pieces and pieces made only of punctuation and symbols;
    // absent for an empty vocabulary.
    static SpliceSafeTokenIds spliceSafeTokenIds(const Vocabulary& vocabulary);
    // Absent unless some pieces differ only in letter case; a group's
    // canonical id is its lower-case member, else its smallest id.
    static CaseVariantIds caseVariantCanonicalIds(const Vocabulary& vocabulary);
    // Each timestamp raised to at least the one before it.
    static std::vector<FrameToken> enforceMonotonicTimestamps(std::vector<FrameToken> tokens);
    // Drops one of two neighbouring words that differ only in letter case
    // (keeping the lower-case one), unless a sentence ends between them or
    // they start more than the overlap apart.
    std::vector<FrameToken> collapseSeamWordDuplicates(const std::vector<FrameToken>& tokens,
                                                       const Vocabulary& vocabulary) const;

    // ---- Seam-gap repair --------------------------------------------------

    // A per-frame RMS threshold for speech: 0.3 × the 75th percentile of the
    // non-silent frames, within 0.0005 and 0.008.
    float adaptiveSpeechRmsThreshold() const;
    // Seconds of 1280-sample frames in [from, to) louder than `threshold`.
    double speechLikeSeconds(int64_t from, int64_t to, float threshold) const;
    // Decodes fresh windows over token gaps of at least `minGapSeconds` that
    // hold speech and splices the tokens found inside them (at most 32 gaps,
    // three passes).
    std::vector<FrameToken> repairSeamGaps(std::vector<FrameToken> tokens, ChunkRecognizer& recognizer,
                                           int64_t decoderLayers, int64_t maxModelSamples, double minGapSeconds,
                                           float speechRmsThreshold, const SpliceSafeTokenIds& spliceSafeTokenIds,
                                           const Vocabulary& vocabulary, std::optional<Language> language) const;

private:
    struct TaskResult {
        int64_t index = 0;
        std::vector<FrameToken> tokens;
        int64_t workerIndex = 0;
        // The chunk's sample buffer, handed back for the next chunk: fresh
        // buffers of a window each would cost page faults on every chunk.
        std::vector<float> spareBuffer;
    };
    struct ChunkTask;
    class ChunkScheduler;

    // The caller first, then clones sharing its model set; none when `count`
    // is below 1 or the caller has no model set.
    std::optional<std::vector<std::shared_ptr<ChunkRecognizer>>> makeWorkerPool(ChunkRecognizer& manager,
                                                                               int64_t count) const;
    static TaskResult runChunkTask(ChunkTask task);
    // The hypothesis's tokens as FrameTokens; none when it is empty or the
    // encoder reported no frames. Throws ASRError::processingFailed when the
    // token, timestamp and confidence lists differ in length.
    static std::vector<FrameToken> chunkTokens(const ChunkRecognizer::InferenceResult& result);
    std::vector<FrameToken> joinChunkTokens(std::vector<std::vector<FrameToken>> chunks, ChunkRecognizer& manager,
                                            ChunkRecognizer& repairWorker, int64_t decoderLayers,
                                            std::optional<Language> language) const;
    ASRResult makeResult(const std::vector<FrameToken>& tokens, ChunkRecognizer& manager,
                         Clock::time_point startTime) const;
    // `count` samples from `offset` (zeros past the end), with room for
    // `capacity` so padding to the model length does not copy them again.
    std::vector<float> readSamples(int64_t offset, int64_t count, int64_t capacity = 0) const;
    // The same into `buffer`, reusing its storage.
    void readSamples(std::vector<float>& buffer, int64_t offset, int64_t count) const;
    // `count` samples of `source` from `offset` into `buffer` (zeros past the
    // end), writing each element once.
    static void readInto(const AudioSampleSource& source, std::vector<float>& buffer, int64_t offset, int64_t count);
    // The start for grid point `nominal` after the start `previous`.
    ChunkStartDecision silenceAlignedStartNear(int64_t previous, int64_t nominal, int64_t chunkSamples,
                                               int64_t strideSamples, bool canUseWarmupPrefix) const;
    float meanSquare(int64_t from, int64_t to) const;
    float frameBoundaryEnergy(int64_t frame) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    int64_t totalSamples_;
    AppLogger logger_;
    double overlapSeconds_;
    int64_t melContextSamples_;
    int64_t noMelWarmupPrefixFrames_;
};

}  // namespace velora
