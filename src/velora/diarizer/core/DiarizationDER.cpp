/*
 * Scores a hypothesis diarization against a reference by counting frames. Input is validated
 * first, then speaker labels become column numbers and each list becomes a frame-by-speaker
 * activity grid. Overlap counts between the two grids feed an assignment solver that pairs
 * hypothesis with reference speakers. The last pass counts errors per scored frame under that
 * pairing and converts the counts to seconds.
 */
#include "velora/diarizer/core/DiarizationDER.h"

#include "platform/text/NumberFormat.h"
#include "velora/diarizer/clustering/HungarianAssignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace velora {

namespace {

// Larger grids would not fit in memory anyway; refusing them keeps every
// frame index comfortably inside 64 bits.
constexpr double largestFrameCount = 1e12;

// The distinct labels of a list in order of first appearance.
struct Labels {
    // A speaker's number is its index in names and also its column in the activity grid.
    std::vector<std::string> names;
    std::vector<int> segmentSpeaker;  // per segment, its speaker number
};

Labels numberLabels(const std::vector<DERSpeakerSegment>& segments) {
    Labels labels;
    std::unordered_map<std::string, int> numbers;
    for (const DERSpeakerSegment& segment : segments) {
        // The size is read before the name is appended, so a new label gets the next free number;
        // for a known label emplace inserts nothing and returns the existing entry.
        auto [found, inserted] = numbers.emplace(segment.speaker, static_cast<int>(labels.names.size()));
        if (inserted) labels.names.push_back(segment.speaker);
        labels.segmentSpeaker.push_back(found->second);
    }
    return labels;
}

// Frame index clamped to [0, numFrames] (the ceiling is taken in double
// precision, where the value cannot overflow).
int64_t clampedFrame(double frame, int64_t numFrames) {
    // Both bounds are tested before the cast, because converting a double outside the int64_t
    // range is undefined behaviour. Times before 0 end up at frame 0.
    if (frame <= 0) return 0;
    if (frame >= static_cast<double>(numFrames)) return numFrames;
    return static_cast<int64_t>(frame);
}

// Frames x speakers, row-major by frame.
struct Activity {
    // Row width of the grid. With no speakers the grid is empty, and loops over speakers then
    // never reach at().
    int64_t speakers = 0;
    std::vector<char> active;

    bool at(int64_t frame, int64_t speaker) const {
        return active[static_cast<std::size_t>(frame * speakers + speaker)] != 0;
    }
};

// Marks the half-open frame range of each segment in its speaker's column. Frames are set to 1
// rather than counted, so overlapping segments of one speaker count once.
Activity layOut(const std::vector<DERSpeakerSegment>& segments, const Labels& labels, int64_t numFrames,
                double frameStep) {
    Activity activity;
    activity.speakers = static_cast<int64_t>(labels.names.size());
    activity.active.assign(static_cast<std::size_t>(numFrames * activity.speakers), 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const DERSpeakerSegment& segment = segments[i];
        if (!(segment.start < segment.end)) continue;
        // Subtracting 0.5 before the ceiling rounds to the nearest frame with halves going down.
        // With a step of 0.5, a segment from 0.75 to 2.0 gives ceil(1.0) = 1 and ceil(3.5) = 4, so
        // frames 1 to 3 are active.
        const int64_t first = clampedFrame(std::ceil(segment.start / frameStep - 0.5), numFrames);
        const int64_t last = clampedFrame(std::ceil(segment.end / frameStep - 0.5), numFrames);
        const int64_t speaker = labels.segmentSpeaker[i];
        for (int64_t frame = first; frame < last; ++frame) {
            activity.active[static_cast<std::size_t>(frame * activity.speakers + speaker)] = 1;
        }
    }
    return activity;
}

// True where a frame is scored: everything but the collars around reference boundaries.
std::vector<char> collarMask(const std::vector<DERSpeakerSegment>& ref, int64_t numFrames, double frameStep,
                             double collar) {
    std::vector<char> scored(static_cast<std::size_t>(numFrames), 1);
    if (collar <= 0) return scored;
    for (const DERSpeakerSegment& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (const double boundary : {segment.start, segment.end}) {
            // Half the collar lies on each side, widened outwards to whole frames. With a step of
            // 0.5 and a collar of 1.0, a boundary at 2.0 gives floor(3.0) = 3 and ceil(5.0) = 5,
            // so frames 3 and 4 are not scored.
            const int64_t from = clampedFrame(std::floor((boundary - collar / 2) / frameStep), numFrames);
            const int64_t to = clampedFrame(std::ceil((boundary + collar / 2) / frameStep), numFrames);
            std::fill(scored.begin() + from, scored.begin() + std::max(from, to), 0);
        }
    }
    return scored;
}

// Has to run before any frame arithmetic, since the later divisions and casts rely on finite times
// and a positive step.
void validate(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp, double frameStep,
              double collar) {
    if (!std::isfinite(frameStep) || !(frameStep > 0)) {
        throw std::invalid_argument("The frame step must be a finite number of seconds above 0 (got " +
                                    platform::text::formatShortest(frameStep) + ").");
    }
    if (!std::isfinite(collar) || collar < 0) {
        throw std::invalid_argument("The collar must be a finite number of seconds of at least 0 (got " +
                                    platform::text::formatShortest(collar) + ").");
    }
    for (const auto* list : {&ref, &hyp}) {
        for (const DERSpeakerSegment& segment : *list) {
            if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
                throw std::invalid_argument("The segment of \"" + segment.speaker + "\" has a time that is not finite.");
            }
        }
    }
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
    validate(ref, hyp, frameStep, collar);
    const Labels refLabels = numberLabels(ref);
    const Labels hypLabels = numberLabels(hyp);
    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const DERSpeakerSegment& segment : *list) maxEnd = std::max(maxEnd, segment.end);
    }
    // The extra frame keeps the grid at one frame or more even when no segment ends after 0. An
    // end of 2.0 at a step of 0.5 gives 4 + 1 = 5 frames.
    const double frames = std::ceil(maxEnd / frameStep) + 1;
    // At least 1, so the limit also bounds the frame count itself when there are no labels.
    const double speakers = static_cast<double>(std::max<std::size_t>({refLabels.names.size(), hypLabels.names.size(), 1}));
    // Written as a negated comparison so that NaN is refused along with infinity; the cast to
    // int64_t below depends on this check.
    if (!(frames * speakers <= largestFrameCount)) {
        throw std::invalid_argument("The frame grid of " + platform::text::formatShortest(maxEnd) + " s at " +
                                    platform::text::formatShortest(frameStep) + " s per frame is too large.");
    }
    const auto numFrames = static_cast<int64_t>(frames);
    if (refLabels.names.empty() && hypLabels.names.empty()) return {};

    const Activity refActivity = layOut(ref, refLabels, numFrames, frameStep);
    const Activity hypActivity = layOut(hyp, hypLabels, numFrames, frameStep);
    const int64_t refSpeakers = refActivity.speakers;
    const int64_t hypSpeakers = hypActivity.speakers;

    // overlap[h * refSpeakers + r]: frames where both are active.
    std::vector<int64_t> overlap(static_cast<std::size_t>(hypSpeakers * refSpeakers), 0);
    // Overlap is counted over all frames, including those inside collars, so the collar affects
    // the error counts but not the speaker pairing.
    for (int64_t frame = 0; frame < numFrames; ++frame) {
        for (int64_t h = 0; h < hypSpeakers; ++h) {
            if (!hypActivity.at(frame, h)) continue;
            for (int64_t r = 0; r < refSpeakers; ++r) {
                if (refActivity.at(frame, r)) ++overlap[static_cast<std::size_t>(h * refSpeakers + r)];
            }
        }
    }

    // Pairs that never overlap (padding included) cost the most.
    const int64_t n = std::max(hypSpeakers, refSpeakers);
    // Turns overlap into a cost, because the solver minimises. With overlaps of 30 and 10 frames
    // the costs are 0 and 20, so the cheapest full assignment is the one with the largest total
    // overlap.
    const int64_t maxOverlap = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    std::vector<int64_t> cost(static_cast<std::size_t>(n * n), maxOverlap);
    for (int64_t h = 0; h < hypSpeakers; ++h) {
        for (int64_t r = 0; r < refSpeakers; ++r) {
            // The two arrays have different row widths: cost is a padded n x n square, overlap has
            // refSpeakers columns.
            cost[static_cast<std::size_t>(h * n + r)] = maxOverlap - overlap[static_cast<std::size_t>(h * refSpeakers + r)];
        }
    }
    const std::vector<int> assigned = HungarianAssignment::solve(cost, static_cast<int>(n));
    std::vector<int64_t> mappedRef(static_cast<std::size_t>(hypSpeakers), -1);
    DERResult result;
    for (int64_t h = 0; h < hypSpeakers; ++h) {
        const int column = assigned[static_cast<std::size_t>(h)];
        // The square matrix can pair a speaker with a padding column or with one it never
        // overlaps. Such speakers keep -1 and stay out of the mapping, so their frames can't count
        // as correct.
        if (column < 0 || column >= refSpeakers || overlap[static_cast<std::size_t>(h * refSpeakers + column)] <= 0) {
            continue;
        }
        mappedRef[static_cast<std::size_t>(h)] = column;
        result.mapping[hypLabels.names[static_cast<std::size_t>(h)]] = refLabels.names[static_cast<std::size_t>(column)];
    }

    const std::vector<char> scored = collarMask(ref, numFrames, frameStep, collar);
    int64_t missFrames = 0;
    int64_t falseAlarmFrames = 0;
    int64_t confusionFrames = 0;
    int64_t refFrames = 0;
    for (int64_t frame = 0; frame < numFrames; ++frame) {
        // Skipped frames add nothing to refFrames either, so the denominator covers the same
        // frames as the errors.
        if (!scored[static_cast<std::size_t>(frame)]) continue;
        int64_t nRef = 0;
        for (int64_t r = 0; r < refSpeakers; ++r) nRef += refActivity.at(frame, r);
        int64_t nHyp = 0;
        int64_t nCorrect = 0;
        for (int64_t h = 0; h < hypSpeakers; ++h) {
            if (!hypActivity.at(frame, h)) continue;
            ++nHyp;
            const int64_t r = mappedRef[static_cast<std::size_t>(h)];
            if (r >= 0 && refActivity.at(frame, r)) ++nCorrect;
        }
        // With 2 reference speakers, 3 hypothesis speakers and 1 correct match, the frame adds 0
        // misses, 1 false alarm and min(2, 3) - 1 = 1 confusion. Confusion can't go negative,
        // because the one-to-one mapping keeps nCorrect within both counts.
        missFrames += std::max<int64_t>(nRef - nHyp, 0);
        falseAlarmFrames += std::max<int64_t>(nHyp - nRef, 0);
        confusionFrames += std::min(nRef, nHyp) - nCorrect;
        refFrames += nRef;
    }

    result.miss = static_cast<double>(missFrames) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarmFrames) * frameStep;
    result.confusion = static_cast<double>(confusionFrames) * frameStep;
    result.totalRefSpeech = static_cast<double>(refFrames) * frameStep;
    // The rate can exceed 1 when false alarms are long. Without scored reference speech it is 0,
    // even if falseAlarm is not.
    result.der = result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech : 0;
    return result;
}

}  // namespace velora
