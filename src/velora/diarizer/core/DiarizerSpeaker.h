// The speaker of one timeline slot: a shared, lock-guarded object holding the
// slot's finalized and tentative segments. Callers may read a live speaker
// from any thread while its timeline keeps appending: every access takes the
// speaker's own lock (not recursive: a popLastIf predicate must not call back
// into the same speaker).
//
//     auto speaker = timeline.upsertSpeaker("Alice");
//     float seconds = speaker->speechDuration();  // safe while chunks arrive
#pragma once

#include "platform/text/UUID.h"
#include "velora/diarizer/core/DiarizerSegment.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velora {

class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        int index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::text::UUID id, int index, std::optional<std::string> name = std::nullopt);
    // A new random id with the snapshot's name, slot and segments.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::text::UUID& id() const { return id_; }

    // Name and slot are read and written under the lock too, so a reader never
    // races the timeline renaming or moving the speaker.
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    int index() const;
    void setIndex(int index);
    // Same as setName and setIndex.
    void rename(std::optional<std::string> name) { setName(std::move(name)); }
    void reassign(int slot) { setIndex(slot); }

    // Copies of the lists; the setters replace a whole list.
    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);
    // Changes a list in place in one critical section, so concurrent changes
    // are never lost. `change` runs under the lock and must not call this speaker.
    void modifyFinalizedSegments(const std::function<void(std::vector<DiarizerSegment>&)>& change);
    void modifyTentativeSegments(const std::function<void(std::vector<DiarizerSegment>&)>& change);

    // The name when there is one, else "Speaker " and the slot number.
    std::string description() const;
    bool hasSegments() const;
    int64_t segmentCount() const;
    int64_t finalizedSegmentCount() const;
    int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one, else none.
    std::optional<DiarizerSegment> lastSegment() const;
    // Seconds (sum of durations) and frames (sum of lengths) of speech.
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    int64_t numSpeechFrames() const;
    int64_t numFinalizedSpeechFrames() const;
    int64_t numTentativeSpeechFrames() const;

    // Moves the tentative segments, unchanged (still marked not finalized), to
    // the end of the finalized list.
    void finalize();
    // Empties both lists; name and slot stay.
    void reset();
    // Slot and both lists from the snapshot; the name too unless `keepingName`.
    void rollback(const Snapshot& snapshot, bool keepingName);
    // Name, slot and both lists, taken in one critical section.
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);

    // Append to that list whatever the segment's isFinalized says.
    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // To the finalized list when the segment is finalized, else to the tentative one.
    void append(DiarizerSegment segment);

    // Remove and return the last segment of a list; none when it is empty.
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment if any, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes the segment lastSegment() names when `predicate` accepts it; the
    // predicate runs under the lock and its exceptions pass to the caller.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    const std::vector<DiarizerSegment>& lastSegmentListLocked() const;

    mutable std::mutex mutex_;
    const platform::text::UUID id_;
    std::optional<std::string> name_;
    int index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace velora
