// The streaming timeline of the end-to-end diarizers: it takes per-frame
// speaker-activity predictions chunk by chunk (finalized frames that will not
// change and tentative frames that may), runs a hysteresis segmenter over them
// and reports each chunk's new finalized segments and the current tentative
// ones. With storeSegments on it also keeps every segment in one
// DiarizerSpeaker per slot, made on demand.
//
//     velora::DiarizerTimeline timeline(velora::DiarizerTimelineConfig::sortformerDefault());
//     auto update = timeline.addPredictions(finalized, tentative);  // 4 values per frame
//     for (const auto& segment : update.finalizedSegments) use(segment);
//
// One lock guards the timeline; every public operation holds it throughout,
// so no update, snapshot or reset is ever seen half done. Lock order: the
// timeline first, then one speaker at a time, never two speakers at once.
// Each chunk costs time in its new frames only: a small per-slot state
// carries the segmenter across chunks.
#pragma once

#include "velora/diarizer/core/DiarizerChunkResult.h"
#include "velora/diarizer/core/DiarizerSegment.h"
#include "velora/diarizer/core/DiarizerSpeaker.h"
#include "velora/diarizer/core/DiarizerTimelineConfig.h"
#include "velora/diarizer/core/DiarizerTimelineError.h"
#include "velora/diarizer/core/DiarizerTimelineUpdate.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class DiarizerTimeline {
public:
    // The segmenter's state for one slot. A frame field at the minimum value
    // is not set. `speaking` and `hasSegment` are never both true.
    struct SegmentScratch {
        static constexpr int64_t unset = std::numeric_limits<int64_t>::min();

        bool speaking = false;    // inside a speech run
        bool hasSegment = false;  // a closed segment waits, it may still be bridged
        int64_t startFrame = unset;  // padded start of the pending or growing segment
        int64_t endFrame = unset;    // padded, exclusive end of the pending segment
        float activitySum = 0;
        int64_t activeFrameCount = 0;
        int64_t unmergedStartFrame = unset;  // padded start of the current run
        float unmergedActivitySum = 0;
        int64_t unmergedActiveFrameCount = 0;

        bool operator==(const SegmentScratch&) const = default;
    };

    // Everything needed to return to this point (the segmenter state included).
    struct Snapshot {
        std::map<int, DiarizerSpeaker::Snapshot> speakers;  // by slot
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        int64_t numFinalizedFrames = 0;

    private:
        friend class DiarizerTimeline;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    // Which speakers a caller keeps across a reset (the timeline's own resets
    // take a flag or a predicate).
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    using SpeakerPointer = std::shared_ptr<DiarizerSpeaker>;

    // An empty timeline. Throws std::invalid_argument for fewer than 1 slot or
    // a negative maxStoredFrames.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Continues from a snapshot under `config` (which may differ in its other
    // settings): the snapshot's predictions, cursor and segmenter state; its
    // speakers are rebuilt, with new ids, only when config.storeSegments is on.
    // Throws DiarizerTimelineError for a snapshot of another slot count or
    // with misaligned predictions.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // Segments whole prediction arrays from frame 0, as rebuild does; with
    // `isComplete` the tentative frames are finalized too. Throws
    // DiarizerTimelineError for misaligned arrays.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    // Fixed for the object's life, so read without the lock.
    const DiarizerTimelineConfig& config() const { return config_; }
    int speakerCapacity() const { return config_.numSpeakers; }

    // Copies of the stored predictions; the finalized ones may be front-trimmed
    // (maxStoredFrames) and always end at frame numFinalizedFrames().
    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    int64_t numFinalizedFrames() const;
    int64_t numTentativeFrames() const;
    int64_t numFrames() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;
    // A copy of the slot-to-speaker map; the speakers themselves are live.
    std::map<int, SpeakerPointer> speakers() const;
    bool hasSegments() const;

    // The stored finalized value of `speaker` at absolute `frame`; NaN when the
    // frame was trimmed or is not finalized yet, or the slot does not exist.
    float probability(int speaker, int64_t frame) const;
    // The tentative value at absolute `frame`; NaN outside the tentative frames.
    float tentativeProbability(int speaker, int64_t frame) const;

    // Adds a chunk; its frames are numbered from this timeline's cursor (the
    // chunk's startFrame is not consulted). Throws DiarizerTimelineError for a
    // prediction count that is not a multiple of the slot count (finalized
    // checked first) or a frame count that disagrees with its array; the
    // timeline is then unchanged.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Adds predictions as a chunk starting at the cursor.
    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions);
    // Ends the stream: tentative frames and segments become finalized ones
    // (segments keep isFinalized false; the segmenter is not run).
    void finalize();

    // Starts a new stream: no predictions, cursor 0, fresh segmenter state.
    // Kept speakers keep id, name and slot with both segment lists emptied.
    void reset(bool keepingSpeakers);
    // Keeps the speakers `keep` accepts. It runs under the timeline's lock and
    // must not call the timeline; it may read the speaker.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
    // Resets and segments whole arrays from frame 0 (the finalized array is
    // stored whole before trimming). Throws DiarizerTimelineError, with nothing
    // changed, for misaligned arrays.
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);

    Snapshot takeSnapshot() const;
    // Returns to `snapshot`: predictions, cursor and segmenter state; live
    // speakers of the snapshot's slots take their snapshot's slot and segments
    // (and name unless `keepingSpeakers`). Without `keepingSpeakers`, live
    // speakers of other slots are removed. Throws DiarizerTimelineError, with
    // nothing changed, for a snapshot of another slot count or with
    // misaligned predictions.
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);

    // Names the speaker of a slot, making one when the slot is empty. Without
    // an index the lowest free slot is taken. Null for a negative index, one
    // past the slots, or no free slot.
    SpeakerPointer upsertSpeaker(std::optional<std::string> name, std::optional<int> index = std::nullopt);
    // Puts `speaker` into a slot (chosen as above) in place of any speaker
    // there, setting its index. With `transferCurrentSegment` and the slot
    // inside a speech run, the old speaker's running segment moves to the new
    // one and the run continues under it; otherwise the slot's segmenter state
    // starts afresh. Null for a null speaker or no slot.
    SpeakerPointer upsertSpeaker(SpeakerPointer speaker, std::optional<int> index, bool transferCurrentSegment);
    // Takes the speaker out of a slot (it keeps its segments); with
    // `clearCurrentSegment` the slot's segmenter state starts afresh. Null for
    // a slot outside the timeline or an empty one.
    SpeakerPointer removeSpeaker(int index, bool clearCurrentSegment);

private:
    using Segments = std::vector<DiarizerSegment>;

    static DiarizerTimelineConfig validated(DiarizerTimelineConfig config);

    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
    void verifySnapshot(const Snapshot& snapshot) const;
    void trimPredictions();
    std::span<const float> storedFinalizedPredictions() const;
    void storeFinalizedPredictions(std::vector<float> predictions);
    void clearTentativeSegments();
    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        Segments& finalized, Segments& tentative);
    void emitSegment(int slot, int64_t startFrame, int64_t endFrame, bool isFinalized, float activitySum,
                     int64_t activeFrameCount, Segments& finalized, Segments& tentative);
    std::optional<int> chooseSlot(std::optional<int> index) const;

    mutable std::mutex mutex_;
    const DiarizerTimelineConfig config_;
    std::map<int, SpeakerPointer> speakers_;
    // The stored finalized predictions are finalizedPredictions_ from
    // trimmedPrefix_ on: trimming only moves the offset, and the dead prefix is
    // erased once it outgrows the live part, so each trim costs amortized time
    // in the trimmed values, not the kept ones.
    std::vector<float> finalizedPredictions_;
    std::size_t trimmedPrefix_ = 0;
    std::vector<float> tentativePredictions_;
    int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace velora
