/*
 * Runs a streaming speaker diarizer: audio is queued in a session, cut into chunks, passed through
 * the model, and the predictions are added to a timeline. Streaming calls, whole-recording calls
 * and speaker enrollment all go through flush(), which empties the session's ready chunks. A model
 * must be set by a constructor or initialize() before audio can be processed, while the timeline
 * exists from construction. One recursive mutex guards the shared state; the helpers ending in
 * Locked, along with flush() and chooseEnrollmentSlot(), take no lock themselves and rely on the
 * caller holding it.
 */
#include "velora/diarizer/lseend/LSEENDDiarizer.h"

#include "velora/diarizer/lseend/LSEENDError.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace velora {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Narrows 64-bit counts for the int-based interface: negatives become 0 and values too large stop
// at INT_MAX instead of wrapping.
int clampedInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// An empty timeline is created even without a model, so the accessors can use timeline_ without a
// null check. initialize() later replaces the frame duration and speaker count with the model's
// own.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaultConfig(1, 0.1f))) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
    initialize(std::move(model));
}

// The model is loaded before the delegated constructor runs, so a failed load throws and no
// diarizer is created.
LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, coreml::MLComputeUnits::cpuOnly,
                                                      nullptr),
                     std::move(timelineConfig)) {}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw std::invalid_argument("LSEENDDiarizer needs a model");
    Lock lock(mutex_);
    const LSEENDMetadata& metadata = model->metadata();
    // The new session and timeline are built in locals first, so if either constructor throws, the
    // previous model and its results stay in use.
    auto session = std::make_unique<LSEENDFeatureProvider>(metadata);
    auto config = timelineConfig_;
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    config.numSpeakers = static_cast<int>(metadata.maxSpeakers);
    auto timeline = std::make_shared<DiarizerTimeline>(config);

    session_ = std::move(session);
    // Moving the pointer doesn't move the model itself, so the metadata reference stays valid for
    // the lines below.
    model_ = std::move(model);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    targetSampleRate_ = static_cast<int>(metadata.sampleRate);
    // The rate is the inverse of the frame duration: frames of 0.1 s give about 10 Hz.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = static_cast<int>(metadata.maxSpeakers);
    isAvailable_ = true;
    startStreamLocked();
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                coreml::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

bool LSEENDDiarizer::isAvailable() const {
    Lock lock(mutex_);
    return isAvailable_;
}

int LSEENDDiarizer::numFramesProcessed() const {
    Lock lock(mutex_);
    // Counts finalized frames only; tentative ones aren't included.
    return clampedInt(timeline_->numFinalizedFrames());
}

std::optional<int> LSEENDDiarizer::targetSampleRate() const {
    Lock lock(mutex_);
    return targetSampleRate_;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    Lock lock(mutex_);
    return modelFrameHz_;
}

std::optional<int> LSEENDDiarizer::numSpeakers() const {
    Lock lock(mutex_);
    return numSpeakers_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::timeline() const {
    Lock lock(mutex_);
    return timeline_;
}

// Swaps only the timeline. timelineConfig_ keeps its value, so timelineConfig() doesn't describe
// the replacement, and pointers handed out earlier still refer to the old timeline.
void LSEENDDiarizer::setTimeline(std::shared_ptr<DiarizerTimeline> timeline) {
    if (!timeline) throw std::invalid_argument("LSEENDDiarizer needs a timeline");
    Lock lock(mutex_);
    timeline_ = std::move(timeline);
}

DiarizerTimelineConfig LSEENDDiarizer::timelineConfig() const {
    Lock lock(mutex_);
    return timelineConfig_;
}

// Resets the audio side only, so callers that also want an empty timeline must reset it
// themselves. The session is checked because reset() and cleanup() may run before a model is set.
void LSEENDDiarizer::startStreamLocked() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::addAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Tested before the session, so empty audio is accepted even when no model is set.
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    Lock lock(mutex_);
    addAudioLocked(samples, sourceSampleRate);
}

// Runs the model on each chunk that is ready and adds the collected rows to the timeline in a
// single call, so one flush gives one update. Audio too short for a full chunk stays in the
// session for a later call. The result is nullopt when no rows came out.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback* progressCallback) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const LSEENDMetadata& metadata = model_->metadata();
    const std::int64_t chunkSamples = metadata.chunkSize * metadata.subsampling * metadata.hopLength;
    // Read before the loop consumes the chunks, so the progress total stays fixed while the
    // processed count rises towards it.
    const std::int64_t totalSamples = session_->readyChunks() * chunkSamples;
    std::vector<float> rows;
    std::int64_t chunks = 0;
    while (LSEENDInput* input = session_->emitNextChunk()) {
        if (recordFrames) {
            // Marks the leading frames that fall within the model's convolution delay. With
            // convDelay 9 and chunkSize 4, successive chunks get 4, 4, 1 and then 0 warmup frames.
            // Enrollment passes recordFrames as false, which leaves both the input's warmup
            // setting and the counter alone.
            const auto warmup = std::min(metadata.chunkSize, std::max<std::int64_t>(0, metadata.convDelay - framesFedToModel_));
            input->setWarmupFrames(static_cast<int>(warmup));
            framesFedToModel_ += metadata.chunkSize;
        }
        const auto chunkRows = model_->predict(*input);
        rows.insert(rows.end(), chunkRows.begin(), chunkRows.end());
        ++chunks;
        // The callback runs while the lock is held. Because the mutex is recursive, it may call
        // this object from the same thread, but other threads wait until the flush ends.
        if (progressCallback && *progressCallback) {
            (*progressCallback)(clampedInt(chunks * chunkSamples), clampedInt(totalSamples), clampedInt(chunks));
        }
    }
    if (rows.empty()) return std::nullopt;
    return timeline_->addPredictions(std::move(rows), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    Lock lock(mutex_);
    return flush(true, nullptr);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    // One lock covers both steps, so audio from another thread can't get in between queueing and
    // processing.
    Lock lock(mutex_);
    addAudioLocked(samples, sourceSampleRate);
    return flush(true, nullptr);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    Lock lock(mutex_);
    // A second call returns nullopt without padding the stream again. The flag stays set until
    // startStreamLocked() clears it.
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    // The last real frames need audio after them before the model can emit them, so silence is
    // added first, then flushed, and only then is the timeline closed.
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, nullptr);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    Lock lock(mutex_);
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Converted before anything is reset, so audio that cannot be converted loses no earlier result.
    std::vector<float> converted;
    if (sourceSampleRate) converted = session_->converter().resample(samples, *sourceSampleRate);
    // The samples are already converted at this point, so the shared helper queues them without a
    // source rate.
    return processCompleteLocked(sourceSampleRate ? std::span<const float>(converted) : samples, keepingEnrolledSpeakers,
                                 finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    Lock lock(mutex_);
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Read before anything is reset, so a file that cannot be read loses no earlier result.
    const auto samples = session_->converter().resampleAudioFile(audioFile);
    return processCompleteLocked(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processCompleteLocked(std::span<const float> samples,
                                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                                        bool finalizeOnCompletion,
                                                                        const ProgressCallback& progressCallback) {
    // Must be read before the reset below clears the segments. By default, a timeline without
    // segments keeps its speakers, so those enrolled beforehand carry over, while one with results
    // from an earlier run starts without them.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    startStreamLocked();
    timeline_->reset(keep);
    addAudioLocked(samples, std::nullopt);
    // Without finalizing, no silence is added and the stream stays open, so later audio can
    // continue from this recording.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    // The update is dropped because the caller receives the whole timeline instead.
    flush(true, &progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

// Picks the slot that best matches the enrollment sample. Each segment votes with its activity
// times its length in frames, so long, confident segments weigh most. The result is nullopt only
// when the update has no segments.
std::optional<int> LSEENDDiarizer::chooseEnrollmentSlot(const DiarizerTimelineUpdate& update,
                                                        const std::set<int>& takenSlots) const {
    std::map<int, float> votes;  // by slot, so ties go to the lowest
    for (const auto* segments : {&update.finalizedSegments, &update.tentativeSegments}) {
        for (const auto& segment : *segments) {
            votes[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
        }
    }
    std::optional<int> chosen;
    bool chosenFree = false;
    float chosenVote = 0;
    for (const auto& [slot, vote] : votes) {
        const bool free = !takenSlots.contains(slot);
        // A free slot beats a taken one whatever the votes: a free slot with 0.6 × 20 = 12 wins
        // over a taken one with 0.9 × 50 = 45. Between slots of the same standing the larger vote
        // wins, and the strict comparison keeps the lower slot on a tie.
        if (!chosen || (free && !chosenFree) || (free == chosenFree && vote > chosenVote)) {
            chosen = slot;
            chosenFree = free;
            chosenVote = vote;
        }
    }
    return chosen;
}

// Does the enrollment without undoing anything on failure. It leaves the session and timeline
// changed even when it returns null or throws, so it must be called through enrollSpeaker(), which
// restores both.
DiarizerTimeline::SpeakerPointer LSEENDDiarizer::enrollLocked(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              const std::optional<std::string>& name, bool overwriting) {
    // The audio given so far is completed first, so the sample starts on a clean chunk boundary.
    session_->drainRightContextWithSilence(true);
    flush(true, nullptr);

    std::set<int> takenSlots;
    for (const auto& [slot, speaker] : timeline_->speakers()) {
        // With a name given, only slots that already have a named speaker count as taken, so an
        // unnamed one can still receive the name. Without a name, every existing speaker's slot is
        // taken.
        if (!name || speaker->name()) takenSlots.insert(slot);
    }

    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = flush(false, nullptr);
    // Tentative segments alone aren't enough: the sample must produce at least one finalized
    // segment.
    if (!update || update->finalizedSegments.empty()) return nullptr;

    const auto slot = chooseEnrollmentSlot(*update, takenSlots);
    if (!slot) return nullptr;
    // A taken slot gets this far only when no free slot received a vote. It is then refused unless
    // the caller allowed the existing name to be replaced.
    if (name && !overwriting && takenSlots.contains(*slot)) return nullptr;
    return timeline_->upsertSpeaker(name, *slot);
}

// Treats enrollment as a transaction. The session, timeline and fed-frame count are saved first,
// then put back if the attempt throws or finds no usable slot, so a failed enrollment doesn't cost
// the stream its progress.
DiarizerTimeline::SpeakerPointer LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    Lock lock(mutex_);
    if (!session_) throw LSEENDError::notInitialized();
    auto providerSnapshot = session_->takeSnapshot();
    const auto timeline = timeline_;
    const auto timelineSnapshot = timeline->takeSnapshot();
    const auto frames = framesFedToModel_;
    if (timeline->hasSegments()) {
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    // Moves the session snapshot out, so it may run only once; the two calls below are on separate
    // paths, since the first one rethrows.
    auto restore = [&] {
        session_->rollback(std::move(providerSnapshot), false);
        timeline->rollback(timelineSnapshot, false);
        framesFedToModel_ = frames;
    };

    DiarizerTimeline::SpeakerPointer speaker;
    try {
        speaker = enrollLocked(samples, sourceSampleRate, name, overwritingAssignedSpeakerName);
    } catch (...) {
        restore();
        throw;
    }
    if (!speaker) {
        restore();
        return nullptr;
    }
    // Success keeps the speakers but clears the segments, including those from before the
    // enrollment, so the sample's own speech doesn't appear in later results.
    timeline_->reset(true);
    // Restarts the warmup count, so the next chunks are again marked as lying within the
    // convolution delay.
    framesFedToModel_ = 0;
    return speaker;
}

void LSEENDDiarizer::reset() {
    Lock lock(mutex_);
    startStreamLocked();
    // Passing false drops enrolled speakers too. The model stays loaded, so new audio can follow
    // at once.
    timeline_->reset(false);
}

// Releases the model and session and clears the values taken from the model. The timeline and its
// configuration are kept, so earlier results can still be read, but processing throws
// notInitialized until initialize() is called again.
void LSEENDDiarizer::cleanup() {
    Lock lock(mutex_);
    startStreamLocked();
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

}  // namespace velora
