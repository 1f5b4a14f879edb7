// The timeline's error: prediction arrays that do not line up with its slots,
// frame counts that disagree with their arrays, and snapshots made for another
// slot count. Nothing changes on a timeline that throws it.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace velora {

class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Kind {
        // "The number of finalized predictions (<count>) isn't a multiple of the speaker count (<speakers>)."
        misalignedFinalizedPredictions,
        // The same text with "tentative".
        misalignedTentativePredictions,
        // "The finalized frame count (<count>) doesn't match the <frames> frames of its predictions."
        mismatchedFinalizedFrameCount,
        // The same text with "tentative".
        mismatchedTentativeFrameCount,
        // "The snapshot holds <count> speaker slots but the timeline has <speakers>."
        snapshotSpeakerCountMismatch,
    };

    static DiarizerTimelineError misalignedFinalizedPredictions(int64_t count, int64_t speakers);
    static DiarizerTimelineError misalignedTentativePredictions(int64_t count, int64_t speakers);
    static DiarizerTimelineError mismatchedFinalizedFrameCount(int64_t count, int64_t frames);
    static DiarizerTimelineError mismatchedTentativeFrameCount(int64_t count, int64_t frames);
    static DiarizerTimelineError snapshotSpeakerCountMismatch(int64_t count, int64_t speakers);

    Kind kind() const { return kind_; }
    // The prediction count (or frame count, or the snapshot's slot count) at fault.
    int64_t count() const { return count_; }
    // The timeline's slot count (or the frames the predictions hold).
    int64_t speakers() const { return speakers_; }

private:
    DiarizerTimelineError(Kind kind, int64_t count, int64_t speakers);

    Kind kind_;
    int64_t count_;
    int64_t speakers_;
};

}  // namespace velora
