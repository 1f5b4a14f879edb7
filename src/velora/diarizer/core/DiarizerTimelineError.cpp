/*
 * Turns a mismatch between the timeline and the data handed to it into a typed exception with a
 * readable message. Each named factory picks a kind and passes its two numbers to the private
 * constructor, which has describe() build the text for std::runtime_error and keeps the kind and
 * raw numbers for callers that branch on them.
 */
#include "velora/diarizer/core/DiarizerTimelineError.h"

#include <string>

namespace velora {

namespace {

// The two numbers change meaning with the kind, so the factories must pass them in the order the
// sentence needs. For example, 10 predictions over 4 speakers reads "(10) isn't a multiple of the
// speaker count (4)".
std::string describe(DiarizerTimelineError::Kind kind, int64_t count, int64_t other) {
    using Kind = DiarizerTimelineError::Kind;
    const std::string first = std::to_string(count);
    const std::string second = std::to_string(other);
    switch (kind) {
        case Kind::misalignedFinalizedPredictions:
            return "The number of finalized predictions (" + first + ") isn't a multiple of the speaker count (" +
                   second + ").";
        case Kind::misalignedTentativePredictions:
            return "The number of tentative predictions (" + first + ") isn't a multiple of the speaker count (" +
                   second + ").";
        case Kind::mismatchedFinalizedFrameCount:
            return "The finalized frame count (" + first + ") doesn't match the " + second +
                   " frames of its predictions.";
        case Kind::mismatchedTentativeFrameCount:
            return "The tentative frame count (" + first + ") doesn't match the " + second +
                   " frames of its predictions.";
        case Kind::snapshotSpeakerCountMismatch:
            return "The snapshot holds " + first + " speaker slots but the timeline has " + second + ".";
    }
    // Reached only when kind holds a value outside the enumerators, which gives an empty message.
    return {};
}

}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, int64_t count, int64_t speakers)
    : std::runtime_error(describe(kind, count, speakers)), kind_(kind), count_(count), speakers_(speakers) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(int64_t count, int64_t speakers) {
    return {Kind::misalignedFinalizedPredictions, count, speakers};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(int64_t count, int64_t speakers) {
    return {Kind::misalignedTentativePredictions, count, speakers};
}

// The frames the predictions hold travel in the slot that speakers() returns, so for this kind
// speakers() is a frame count.
DiarizerTimelineError DiarizerTimelineError::mismatchedFinalizedFrameCount(int64_t count, int64_t frames) {
    return {Kind::mismatchedFinalizedFrameCount, count, frames};
}

DiarizerTimelineError DiarizerTimelineError::mismatchedTentativeFrameCount(int64_t count, int64_t frames) {
    return {Kind::mismatchedTentativeFrameCount, count, frames};
}

DiarizerTimelineError DiarizerTimelineError::snapshotSpeakerCountMismatch(int64_t count, int64_t speakers) {
    return {Kind::snapshotSpeakerCountMismatch, count, speakers};
}

}  // namespace velora
