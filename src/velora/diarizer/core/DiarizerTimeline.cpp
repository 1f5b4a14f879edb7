/*
 * Turns per-frame speaker scores into speech segments while the scores are still arriving. A chunk
 * is checked, its finalized scores are stored and segmented, the frame cursor moves past them, and
 * its tentative scores are then segmented from where the finalized ones stopped. Only the
 * finalized pass saves the per-slot segmenter state, so tentative results are worked out again
 * from settled state with each chunk. Scores lie frame after frame, one value per slot, and the
 * cursor marks both the end of the finalized scores and the start of the tentative ones.
 */
#include "velora/diarizer/core/DiarizerTimeline.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace velora {

// Runs while config_ is being initialized, before scratches_ is sized from it: a negative slot
// count cast to size_t would ask for a huge vector, and 0 would later be a divisor.
DiarizerTimelineConfig DiarizerTimeline::validated(DiarizerTimelineConfig config) {
    if (config.numSpeakers < 1) {
        throw std::invalid_argument("A diarizer timeline needs at least one speaker slot (got " +
                                    std::to_string(config.numSpeakers) + ").");
    }
    if (config.maxStoredFrames && *config.maxStoredFrames < 0) {
        throw std::invalid_argument("maxStoredFrames must be absent or at least 0 (got " +
                                    std::to_string(*config.maxStoredFrames) + ").");
    }
    return config;
}

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(validated(std::move(config))), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

// --- Reads -----------------------------------------------------------------

std::span<const float> DiarizerTimeline::storedFinalizedPredictions() const {
    // A view, not a copy, and it takes no lock: the caller must hold the mutex and drop the span
    // before the vector changes. The offset never exceeds the vector's size, which subspan
    // requires.
    return std::span<const float>(finalizedPredictions_).subspan(trimmedPrefix_);
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard lock(mutex_);
    const auto stored = storedFinalizedPredictions();
    return std::vector<float>(stored.begin(), stored.end());
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard lock(mutex_);
    return tentativePredictions_;
}

int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard lock(mutex_);
    return finalizedCursorFrame_;
}

int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard lock(mutex_);
    // The division is exact, because a chunk whose size is not a multiple of the slot count is
    // rejected before it is stored.
    return static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}

int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard lock(mutex_);
    return finalizedCursorFrame_ + static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}

float DiarizerTimeline::finalizedDuration() const {
    // Takes no lock here, since numFinalizedFrames() takes it and std::mutex must not be locked
    // twice by one thread.
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

// Built on numFrames(), which reads both parts under one lock. Adding the two partial durations
// instead could count frames twice if finalize() ran in between.
float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

std::map<int, DiarizerTimeline::SpeakerPointer> DiarizerTimeline::speakers() const {
    std::lock_guard lock(mutex_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard lock(mutex_);
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) return true;
    }
    return false;
}

float DiarizerTimeline::probability(int speaker, int64_t frame) const {
    std::lock_guard lock(mutex_);
    constexpr float missing = std::numeric_limits<float>::quiet_NaN();
    if (speaker < 0 || speaker >= config_.numSpeakers) return missing;
    const auto stored = storedFinalizedPredictions();
    const int64_t storedFrames = static_cast<int64_t>(stored.size()) / config_.numSpeakers;
    // Compared in frames first, so no far-off frame can overflow the index.
    if (frame >= finalizedCursorFrame_ || frame < finalizedCursorFrame_ - storedFrames) return missing;
    // Counts from the oldest stored frame. With 4 slots, the cursor at 100 and 10 frames stored,
    // frame 90 of speaker 1 gives (90 - 100 + 10) * 4 + 1 = 1, and frame 89 has already returned
    // NaN.
    const int64_t index = (frame - finalizedCursorFrame_ + storedFrames) * config_.numSpeakers + speaker;
    return stored[static_cast<std::size_t>(index)];
}

float DiarizerTimeline::tentativeProbability(int speaker, int64_t frame) const {
    std::lock_guard lock(mutex_);
    constexpr float missing = std::numeric_limits<float>::quiet_NaN();
    if (speaker < 0 || speaker >= config_.numSpeakers) return missing;
    const int64_t tentativeFrames = static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
    if (frame < finalizedCursorFrame_ || frame - finalizedCursorFrame_ >= tentativeFrames) return missing;
    // Tentative values start at the cursor, so with 4 slots and the cursor at 100, frame 102 of
    // speaker 1 is at 2 * 4 + 1 = 9.
    const int64_t index = (frame - finalizedCursorFrame_) * config_.numSpeakers + speaker;
    return tentativePredictions_[static_cast<std::size_t>(index)];
}

// --- Adding predictions ------------------------------------------------------

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard lock(mutex_);
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard lock(mutex_);
    // Both counts are taken before the arrays are moved from. A remainder is dropped here but
    // still rejected later: 10 values for 4 slots give 2 frames, and addChunkUnlocked then throws
    // because 10 is not a multiple of 4.
    const auto finalizedFrames = static_cast<int64_t>(finalizedPredictions.size()) / config_.numSpeakers;
    const auto tentativeFrames = static_cast<int64_t>(tentativePredictions.size()) / config_.numSpeakers;
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                                                std::move(tentativePredictions), tentativeFrames));
}

// Needs the mutex held. The checks that throw for a bad chunk all come before the first change to
// the timeline.
DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // The cursor moves by the count field, so a count that disagrees with its
    // array would misplace every later frame.
    const auto finalizedFrames = static_cast<int64_t>(chunk.finalizedPredictions.size()) / config_.numSpeakers;
    if (chunk.finalizedFrameCount != finalizedFrames) {
        throw DiarizerTimelineError::mismatchedFinalizedFrameCount(chunk.finalizedFrameCount, finalizedFrames);
    }
    const auto tentativeFrames = static_cast<int64_t>(chunk.tentativePredictions.size()) / config_.numSpeakers;
    if (chunk.tentativeFrameCount != tentativeFrames) {
        throw DiarizerTimelineError::mismatchedTentativeFrameCount(chunk.tentativeFrameCount, tentativeFrames);
    }

    // An absent limit also compares unequal to 0, so unlimited storage takes this branch; only a
    // limit of exactly 0 skips the copy.
    if (config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    // Tentative scores are replaced, not appended, and the stored tentative segments go with them.
    // Clearing must come before the segmenter runs, or the new tentative segments would join the
    // outdated ones.
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    clearTentativeSegments();

    Segments finalized;
    Segments tentative;
    // This pass leaves a still open run unreported; the tentative pass below shows it, so it
    // appears once.
    updateSegments(chunk.finalizedPredictions, true, false, finalized, tentative);
    // Must sit between the two passes, because updateSegments numbers frames from the cursor. With
    // the cursor at 100 and 6 finalized frames, the first tentative frame is 106.
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    // Runs even with no tentative scores, so that segments still pending or running after the
    // finalized pass are reported as tentative.
    updateSegments(chunk.tentativePredictions, false, true, finalized, tentative);
    return DiarizerTimelineUpdate{std::move(finalized), std::move(tentative), chunk};
}

void DiarizerTimeline::finalize() {
    std::lock_guard lock(mutex_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    // Appends even when the limit is 0; the trim at the end then removes the values again. The
    // cursor has to advance before the tentative array is cleared, as its size gives the step.
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(), tentativePredictions_.end());
    finalizedCursorFrame_ += static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
    tentativePredictions_.clear();
    for (const auto& [slot, speaker] : speakers_) speaker->finalize();
    trimPredictions();
}

// --- Private steps -----------------------------------------------------------

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    // At least 1 by validated(), so the remainders below never divide by zero.
    const auto speakers = static_cast<std::size_t>(config_.numSpeakers);
    if (finalized % speakers != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<int64_t>(finalized), config_.numSpeakers);
    }
    if (tentative % speakers != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<int64_t>(tentative), config_.numSpeakers);
    }
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    // The limit is in values, not frames. With 4 slots and 10 frames it is 40: 60 live values move
    // the offset to 20, and nothing is erased as 20 is below the 40 live ones. After 20 more
    // values the offset reaches 40, which equals the live part, and the prefix is erased.
    const auto limit = static_cast<std::size_t>(*config_.maxStoredFrames) * static_cast<std::size_t>(config_.numSpeakers);
    const std::size_t live = finalizedPredictions_.size() - trimmedPrefix_;
    if (live > limit) trimmedPrefix_ += live - limit;
    if (trimmedPrefix_ > 0 && trimmedPrefix_ >= finalizedPredictions_.size() - trimmedPrefix_) {
        finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                    finalizedPredictions_.begin() + static_cast<std::ptrdiff_t>(trimmedPrefix_));
        trimmedPrefix_ = 0;
    }
}

// The offset belongs to the old array, so it must return to 0 or it would hide the first values of
// the new one. The new array is neither trimmed here nor does the cursor move.
void DiarizerTimeline::storeFinalizedPredictions(std::vector<float> predictions) {
    finalizedPredictions_ = std::move(predictions);
    trimmedPrefix_ = 0;
}

void DiarizerTimeline::clearTentativeSegments() {
    for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);
}

// --- The segmenter -----------------------------------------------------------

void DiarizerTimeline::emitSegment(int slot, int64_t startFrame, int64_t endFrame, bool isFinalized, float activitySum,
                                   int64_t activeFrameCount, Segments& finalized, Segments& tentative) {
    // The mean over the frames counted as active, so pads and bridged gaps do not dilute it. A
    // count below 1 gives 0 rather than a division by zero.
    const float activity = activeFrameCount >= 1 ? activitySum / static_cast<float>(activeFrameCount) : 0;
    DiarizerSegment segment(slot, startFrame, endFrame, isFinalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        // The lookup inserts a null pointer for a slot without a speaker, and the next line fills
        // it.
        SpeakerPointer& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::text::UUID::random(), slot);
        // Must come before the push below, which moves the segment away.
        speaker->append(segment);
    }
    (isFinalized ? finalized : tentative).push_back(std::move(segment));
}

// Walks each slot through its frames as a state machine: silent, speaking, or silent with a closed
// segment pending. With thresholds 0.5 and no pads or minimums, scores 0.9, 0.8, 0.1 from frame 10
// give the segment 10 to 12 (end exclusive) with sigmoid activity 0.85.
void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                      Segments& finalized, Segments& tentative) {
    if (predictions.empty() && !addTrailingTentative) return;
    const int speakers = config_.numSpeakers;
    const int64_t frameCount = static_cast<int64_t>(predictions.size()) / speakers;
    const int64_t cursor = finalizedCursorFrame_;
    const int64_t chunkEnd = cursor + frameCount;
    const int64_t pad = config_.onsetPadFrames + config_.offsetPadFrames;
    // Compared with padded lengths, so the pads are added to the minimum. With pads of 1 and 1 and
    // minFramesOn 3 it is 5: speech in frames 10 to 12 spans 9 to 14 and is kept, while frames 10
    // and 11 span 9 to 13 and are dropped.
    const int64_t minLength = pad + config_.minFramesOn;
    const int64_t trailingEnd = chunkEnd + config_.offsetPadFrames;
    // A segment ending at or past the horizon could still be bridged to a run
    // starting in the next chunk, so it stays pending.
    const int64_t horizon = chunkEnd - config_.minFramesOff - pad;
    const DiarizerActivityEvaluation evaluate = evaluationFunction(config_.activityType);

    for (int slot = 0; slot < speakers; ++slot) {
        // A working copy, so the tentative pass can advance it without touching the saved state.
        SegmentScratch state = scratches_[static_cast<std::size_t>(slot)];
        for (int64_t i = 0; i < frameCount; ++i) {
            const int64_t frame = cursor + i;
            const float p = predictions[static_cast<std::size_t>(i * speakers + slot)];
            if (state.speaking) {
                // A NaN score fails this test and the onset test alike, so it counts as silence.
                if (p >= config_.offsetThreshold) {
                    state.unmergedActiveFrameCount += 1;
                    state.unmergedActivitySum += evaluate(p);
                    continue;
                }
                state.speaking = false;
                // This frame is the first silent one, which makes it the exclusive end before
                // padding.
                const int64_t end = frame + config_.offsetPadFrames;
                if (end >= state.unmergedStartFrame + minLength) {
                    state.endFrame = end;
                    state.activitySum += state.unmergedActivitySum;
                    state.activeFrameCount += state.unmergedActiveFrameCount;
                    state.hasSegment = true;
                } else {
                    // Too short: a bridged pending segment comes back unchanged;
                    // a run that opened a new segment leaves nothing.
                    state.hasSegment = state.endFrame != SegmentScratch::unset &&
                                       state.endFrame >= state.startFrame + minLength;
                }
            } else if (p > config_.onsetThreshold) {
                state.speaking = true;
                const int64_t start = frame - config_.onsetPadFrames;
                state.unmergedStartFrame = start;
                // The run's sums stay apart from the segment's until the run proves long enough,
                // so a dropped run adds nothing to the activity.
                state.unmergedActivitySum = evaluate(p);
                state.unmergedActiveFrameCount = 1;
                if (state.hasSegment) {
                    state.hasSegment = false;
                    // Otherwise the gap is bridged: startFrame and the sums stay, and the new run
                    // extends the pending segment. With minFramesOff 3 and a pending end of 20, a
                    // start at 23 is bridged and one at 24 emits the old segment.
                    if (state.endFrame + config_.minFramesOff < start) {
                        emitSegment(slot, state.startFrame, state.endFrame, isFinalized, state.activitySum,
                                    state.activeFrameCount, finalized, tentative);
                        state.activitySum = 0;
                        state.activeFrameCount = 0;
                        state.startFrame = start;
                    }
                } else {
                    state.startFrame = start;
                }
            }
        }

        // The finalized pass holds back what the next chunk may extend; the tentative pass shows
        // it at once. Without pads, with minFramesOff 2 and a chunk end of 10, the horizon is 8:
        // an end of 7 is emitted, an end of 8 waits.
        if (state.hasSegment && (!isFinalized || state.endFrame < horizon)) {
            emitSegment(slot, state.startFrame, state.endFrame, isFinalized, state.activitySum, state.activeFrameCount,
                        finalized, tentative);
            state.activitySum = 0;
            state.activeFrameCount = 0;
            state.hasSegment = false;
        }
        if (isFinalized) {
            // The next chunk resumes from here, at the end of the finalized frames, whatever the
            // tentative frames suggested.
            scratches_[static_cast<std::size_t>(slot)] = state;
        } else if (addTrailingTentative && state.speaking && trailingEnd >= state.startFrame + minLength) {
            // The running run shown as if it ended right after the chunk.
            int64_t end = state.endFrame;
            float activitySum = state.activitySum;
            int64_t activeFrameCount = state.activeFrameCount;
            // The current run joins only if it is long enough by itself; otherwise just the
            // earlier segment it was bridged to is shown. Without pads and with minFramesOn 3, a
            // segment 10 to 20 bridged to a run from 21 stays 10 to 20 at chunk end 23 and becomes
            // 10 to 24 at chunk end 24.
            if (trailingEnd >= state.unmergedStartFrame + minLength) {
                end = trailingEnd;
                activitySum += state.unmergedActivitySum;
                activeFrameCount += state.unmergedActiveFrameCount;
            }
            emitSegment(slot, state.startFrame, end, false, activitySum, activeFrameCount, finalized, tentative);
        }
    }
}

}  // namespace velora
