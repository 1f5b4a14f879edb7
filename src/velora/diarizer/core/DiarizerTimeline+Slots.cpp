// The timeline's resets, rebuilds, snapshots and speaker-slot operations.
#include "velora/diarizer/core/DiarizerTimeline.h"

#include <utility>

namespace velora {

// --- Construction from a snapshot or whole arrays ------------------------------

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(validated(std::move(config))) {
    // Checked before anything is stored. It needs config_, which the initializer list has already
    // set, for the number of speakers.
    verifySnapshot(snapshot);
    storeFinalizedPredictions(snapshot.finalizedPredictions);
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    // The new settings may keep less history than the old ones did.
    trimPredictions();
    // Without segment storage the snapshot's speakers are left out, but its predictions, cursor
    // and scratches have been taken over above.
    if (!config_.storeSegments) return;
    // Each restored speaker is a new object with a new random id, not the one the snapshot was
    // taken from.
    for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    std::lock_guard lock(mutex_);
    // There are no speakers to keep yet, and the update this returns is dropped.
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

// --- Resets and rebuilds -----------------------------------------------------

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    resetUnlocked(keepingSpeakers);
}

// The caller holds mutex_. Keeping speakers empties the same objects in place, so pointers held
// outside stay connected to the timeline; otherwise they are only let go, and an outside holder
// still finds their segments.
void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    storeFinalizedPredictions({});
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    // One empty scratch for each slot, so a slot number can index the list directly and no run
    // from before the reset carries on.
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    if (keepingSpeakers) {
        for (const auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
    std::lock_guard lock(mutex_);
    // Every answer first, so a predicate that throws leaves the timeline as it was.
    std::map<int, SpeakerPointer> kept;
    for (const auto& [slot, speaker] : speakers_) {
        // The timeline's lock is held here but the speaker's is not, so the predicate may call the
        // speaker's own methods.
        if (keep(*speaker)) kept.emplace(slot, speaker);
    }
    // Rejected speakers leave the map before the reset, so it empties only the kept ones; a
    // rejected speaker still held elsewhere keeps its segments.
    speakers_ = std::move(kept);
    resetUnlocked(true);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard lock(mutex_);
    return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers, isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions,
                                                         bool keepingSpeakers, bool isComplete) {
    // Comes before the reset, so counts rejected here leave the old contents in place.
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetUnlocked(keepingSpeakers);
    // The arrays are flat, with one value for each speaker in each frame: 40 values for 4 speakers
    // are 10 frames.
    const auto finalizedFrames = static_cast<int64_t>(finalizedPredictions.size()) / config_.numSpeakers;
    const auto tentativeFrames = static_cast<int64_t>(tentativePredictions.size()) / config_.numSpeakers;
    // Neither array is moved here, as both are read again below and then moved into the result.
    storeFinalizedPredictions(finalizedPredictions);
    tentativePredictions_ = tentativePredictions;

    Segments finalized;
    Segments tentative;
    updateSegments(finalizedPredictions, true, false, finalized, tentative);
    // The cursor advances between the two passes. With 10 finalized and 3 tentative frames it is
    // set to 10 before the tentative ones are processed.
    finalizedCursorFrame_ = finalizedFrames;
    updateSegments(tentativePredictions, false, true, finalized, tentative);
    if (isComplete) {
        finalizeUnlocked();
    } else {
        trimPredictions();
    }
    // The frame counts were worked out before these moves empty the arrays. The result carries the
    // full input arrays, even where the stored history has been trimmed.
    return DiarizerTimelineUpdate{std::move(finalized), std::move(tentative),
                                  DiarizerChunkResult(0, std::move(finalizedPredictions), finalizedFrames,
                                                      std::move(tentativePredictions), tentativeFrames)};
}

// --- Snapshots ---------------------------------------------------------------

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot snapshot;
    // Takes each speaker's lock in turn while holding the timeline's. A caller changing speakers
    // directly can therefore slip in between two of them, though each one is consistent in itself.
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    const auto stored = storedFinalizedPredictions();
    snapshot.finalizedPredictions.assign(stored.begin(), stored.end());
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::verifySnapshot(const Snapshot& snapshot) const {
    // The scratch count stands for the number of speakers, which array sizes cannot settle: 24
    // values could be 6 frames of 4 speakers or 3 of 8.
    if (snapshot.scratches.size() != static_cast<std::size_t>(config_.numSpeakers)) {
        throw DiarizerTimelineError::snapshotSpeakerCountMismatch(static_cast<int64_t>(snapshot.scratches.size()),
                                                                  config_.numSpeakers);
    }
    verifyPredictionCounts(snapshot.finalizedPredictions.size(), snapshot.tentativePredictions.size());
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    // A mismatch throws before any state is overwritten.
    verifySnapshot(snapshot);
    storeFinalizedPredictions(snapshot.finalizedPredictions);
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        const auto saved = snapshot.speakers.find(it->first);
        if (saved != snapshot.speakers.end()) {
            // Restored in place, so callers' pointers show the earlier state. The flag is passed
            // on as keepingName, so a rename made since the snapshot survives when speakers are
            // kept.
            it->second->rollback(saved->second, keepingSpeakers);
            ++it;
        } else if (!keepingSpeakers) {
            // erase() returns the next position, which is why only the other branches step
            // forward.
            it = speakers_.erase(it);
        } else {
            ++it;
        }
    }
}

// --- Speaker slots -----------------------------------------------------------

std::optional<int> DiarizerTimeline::chooseSlot(std::optional<int> index) const {
    // A given index needs only to be in range and may be occupied. Without one the lowest free
    // slot wins: with 0 and 2 taken it is 1, and with all taken there is none. The caller holds
    // mutex_.
    if (index) {
        if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
        return index;
    }
    for (int slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

DiarizerTimeline::SpeakerPointer DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<int> index) {
    std::lock_guard lock(mutex_);
    const std::optional<int> slot = chooseSlot(index);
    if (!slot) return nullptr;
    // For a free slot this inserts a null pointer, which is filled below before the lock is
    // released.
    SpeakerPointer& speaker = speakers_[*slot];
    if (speaker) {
        // An occupied slot keeps its object, id and segments. Passing no name clears the old one.
        speaker->setName(std::move(name));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(platform::text::UUID::random(), *slot, std::move(name));
    }
    return speaker;
}

DiarizerTimeline::SpeakerPointer DiarizerTimeline::upsertSpeaker(SpeakerPointer speaker, std::optional<int> index,
                                                                 bool transferCurrentSegment) {
    std::lock_guard lock(mutex_);
    if (!speaker) return nullptr;
    const std::optional<int> slot = chooseSlot(index);
    if (!slot) return nullptr;
    SegmentScratch& scratch = scratches_[static_cast<std::size_t>(*slot)];
    const auto current = speakers_.find(*slot);
    if (!transferCurrentSegment) {
        // Ends the slot's open run, so the new speaker does not continue it; the segments so far
        // stay with the old speaker.
        scratch = SegmentScratch{};
    } else if (scratch.speaking && current != speakers_.end()) {
        // The running segment goes with the slot; the run carries on under the new speaker.
        const int64_t runStart = scratch.startFrame;
        // Only a last segment from the open run moves: with the run starting at frame 120, one
        // starting at 120 goes and one starting at 100 stays. Test and removal share one hold of
        // the old speaker's lock, which is free again before append(), so this also works when
        // both are the same object.
        auto running = current->second->popLastIf(
            [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; });
        if (running) speaker->append(std::move(*running));
    }
    speaker->setIndex(*slot);
    speakers_[*slot] = speaker;
    return speaker;
}

DiarizerTimeline::SpeakerPointer DiarizerTimeline::removeSpeaker(int index, bool clearCurrentSegment) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= config_.numSpeakers) return nullptr;
    // Done even when the slot has no speaker. Without the flag, the run state stays with the slot.
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(index)] = SegmentScratch{};
    const auto found = speakers_.find(index);
    if (found == speakers_.end()) return nullptr;
    // The pointer is taken out before erase() destroys the entry; the speaker leaves with its
    // segments intact.
    SpeakerPointer removed = std::move(found->second);
    speakers_.erase(found);
    return removed;
}

}  // namespace velora
