/*
 * Keeps one speaker's two segment lists, name and slot behind one mutex. Segments come in through
 * the appends and setters, finalize() moves the tentative ones behind the finalized ones, and the
 * counts, durations and pops work on what is there. Nothing here sorts, merges or checks for
 * overlap, so the last segment is the back of a list, not the latest in time. Apart from the
 * constructors, the public methods here lock once and then use only fields and helpers that do not
 * lock, since locking a std::mutex twice on one thread is undefined behaviour.
 */
#include "velora/diarizer/core/DiarizerSpeaker.h"

#include <utility>

namespace velora {

namespace {

using Segments = std::vector<DiarizerSegment>;

// Takes no lock, so the caller must hold the speaker's. Overlapping segments count in full, and
// one that ends before it starts subtracts.
float durationOf(const Segments& segments) {
    float seconds = 0;
    for (const DiarizerSegment& segment : segments) seconds += segment.duration();
    return seconds;
}

int64_t framesOf(const Segments& segments) {
    int64_t frames = 0;
    for (const DiarizerSegment& segment : segments) frames += segment.length();
    return frames;
}

std::optional<DiarizerSegment> popBack(Segments& segments) {
    if (segments.empty()) return std::nullopt;
    // Moved out first, because pop_back() destroys the element.
    DiarizerSegment last = std::move(segments.back());
    segments.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::text::UUID id, int index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// Needs no lock, as no other thread can know the new object yet. The copied segments keep their
// ids; only the speaker's id is new.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::text::UUID::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

int DiarizerSpeaker::index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

void DiarizerSpeaker::setIndex(int index) {
    std::lock_guard lock(mutex_);
    index_ = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard lock(mutex_);
    // A copy, since a reference would still be in use after the lock is released.
    return finalizedSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard lock(mutex_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    tentativeSegments_ = std::move(segments);
}

void DiarizerSpeaker::modifyFinalizedSegments(const std::function<void(std::vector<DiarizerSegment>&)>& change) {
    std::lock_guard lock(mutex_);
    // If the callback throws, the lock is released and the edits it had made so far stay.
    change(finalizedSegments_);
}

void DiarizerSpeaker::modifyTentativeSegments(const std::function<void(std::vector<DiarizerSegment>&)>& change) {
    std::lock_guard lock(mutex_);
    change(tentativeSegments_);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard lock(mutex_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard lock(mutex_);
    return !tentativeSegments_.empty() || !finalizedSegments_.empty();
}

int64_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(finalizedSegments_.size() + tentativeSegments_.size());
}

int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(finalizedSegments_.size());
}

int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(tentativeSegments_.size());
}

// The reference holds only while the caller keeps the lock; lastSegment() copies the element out
// before it unlocks.
const std::vector<DiarizerSegment>& DiarizerSpeaker::lastSegmentListLocked() const {
    return tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard lock(mutex_);
    const Segments& list = lastSegmentListLocked();
    if (list.empty()) return std::nullopt;
    return list.back();
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard lock(mutex_);
    // Both sums are taken under one lock, so a finalize() on another thread cannot make a segment
    // count twice or not at all.
    return durationOf(finalizedSegments_) + durationOf(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(tentativeSegments_);
}

int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard lock(mutex_);
    // Whole frames, so this total has no rounding error: [0, 10) and [10, 25) give 25.
    return framesOf(finalizedSegments_) + framesOf(tentativeSegments_);
}

int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return framesOf(finalizedSegments_);
}

int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return framesOf(tentativeSegments_);
}

void DiarizerSpeaker::finalize() {
    std::lock_guard lock(mutex_);
    finalizedSegments_.insert(finalizedSegments_.end(), std::make_move_iterator(tentativeSegments_.begin()),
                              std::make_move_iterator(tentativeSegments_.end()));
    // Moving from the elements does not remove them, so without this the old entries would stay in
    // the tentative list and be counted again.
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard lock(mutex_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

// Works on the live object, so its id stays and pointers held elsewhere see the restored state.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard lock(mutex_);
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
    if (!keepingName) name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard lock(mutex_);
    if (keepingCapacity) {
        tentativeSegments_.clear();
    } else {
        // clear() would keep the storage. The swap hands it to an empty temporary, which frees it
        // at the end of the statement.
        Segments().swap(tentativeSegments_);
    }
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    tentativeSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    finalizedSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::append(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard lock(mutex_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard lock(mutex_);
    return popBack(finalizedSegments_);
}

// Unlike popLast() without an argument, this does not fall back to the other list when the chosen
// one is empty.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard lock(mutex_);
    return popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard lock(mutex_);
    return popBack(tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard lock(mutex_);
    Segments& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
    // The predicate sees the segment while it is still in the list, so a refusal or an exception
    // removes nothing. It is not called when both lists are empty.
    if (list.empty() || !predicate(list.back())) return std::nullopt;
    return popBack(list);
}

}  // namespace velora
