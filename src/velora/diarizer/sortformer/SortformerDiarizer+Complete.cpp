// Whole recordings in one call, and enrolment of named speakers from sample audio.
#include "velora/diarizer/sortformer/SortformerDiarizer.h"

#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerFeatureLoader.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/AudioConverter.h"

#include <cstdio>
#include <map>
#include <set>

namespace velora {

// Feeds the loader's chunks to runChunkLocked, the same step that streaming uses, and rebuilds the
// timeline once at the end. The recording never enters audioBuffer_ or featureBuffer_. Without
// models it throws before anything is reset. An exception from a chunk or from the callback leaves
// the timeline reset but not rebuilt.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    const auto audio = normalized(samples, sourceSampleRate);
    auto guard = lockForChange();
    if (!models_) throw SortformerError::notInitialized();

    // Decided before resetBuffersLocked, which zeroes both counters. A run with at least one chunk
    // leaves diarizerChunkIndex_ above zero, so a second call without an explicit choice starts
    // with a fresh cache. enrollSpeaker ends with both at zero, so what it enrolled is kept.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, audio);
    std::vector<float> finalized;
    std::vector<float> tentative;
    int chunksRun = 0;
    const auto total = static_cast<std::int64_t>(audio.size());
    // Mel frames per output frame. With D = 8, an offset of 11 mel frames becomes (11 + 4) / 8 = 1
    // on the left and (11 + 7) / 8 = 2 on the right.
    const std::int64_t D = config_.subsamplingFactor;
    while (auto chunk = loader.next()) {
        // The left context rounds to the nearest output frame, the right one up.
        auto result = runChunkLocked(chunk->chunkFeatures, chunk->chunkLength, (chunk->leftOffset + D / 2) / D,
                                     (chunk->rightOffset + D - 1) / D);
        finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
        // Confirmed values add up over the chunks, but tentative ones are replaced, so only those
        // of the last chunk reach the timeline.
        tentative = std::move(result.tentative);
        chunksRun += 1;
        if (progressCallback) {
            // The last chunk may be shorter than a full core, hence the cap. With 48 core frames
            // and a stride of 160, a chunk covers 7680 samples, so a recording of 10000 samples
            // reports 7680 and then 10000, not 15360.
            const auto covered = std::min(total, diarizerChunkIndex_ * config_.coreFrames() * config_.melStride);
            // The lock is recursive and would let the callback's own thread back in, so this flag
            // is what makes lockForChange refuse it. It has to be cleared on a throw as well, or
            // every later change would be refused.
            reporting_ = true;
            try {
                progressCallback(static_cast<int>(covered), static_cast<int>(total), chunksRun);
            } catch (...) {
                reporting_ = false;
                throw;
            }
            reporting_ = false;
        }
    }
    // Counted before rebuild takes both vectors by move. Tentative frames are included: 400 values
    // for 4 speakers make 100 frames.
    const auto totalProbs = static_cast<std::int64_t>(finalized.size() + tentative.size());
    numFramesProcessed_ = totalProbs / config_.numSpeakers;
    if (config_.debugMode) {
        std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                    static_cast<long long>(diarizerChunkIndex_), static_cast<long long>(totalProbs),
                    static_cast<long long>(numFramesProcessed_));
        std::fflush(stdout);
    }
    timeline_->rebuild(std::move(finalized), std::move(tentative), keep, finalizeOnCompletion);
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    // Decoding and resampling happen before the other overload takes the lock. The result is
    // already at the configured rate, so no source rate is passed on and it is not converted
    // twice.
    const auto samples = AudioConverter(static_cast<double>(config_.sampleRate), false).resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion,
                           std::move(progressCallback));
}

// Runs the sample as a short stream of its own, counts the speech frames that each slot received
// and gives the name to the slot with the highest count. The stream and its counters are cleared
// afterwards, while state_ carries the sample's effect on the speaker cache into the next session.
DiarizerTimeline::SpeakerPointer SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string who = name ? "named '" + *name + "'" : "(no name)";
    if (samples.empty()) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
        return nullptr;
    }
    const auto audio = normalized(samples, sourceSampleRate);
    auto guard = lockForChange();
    if (!models_) throw SortformerError::notInitialized();

    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    timeline_->reset(true);
    // The slots known before the sample ran. keepEnrolled drops every speaker outside this set,
    // and it holds the set by reference, so a slot inserted later is kept too.
    std::set<int> kept;
    for (const auto& [index, speaker] : timeline_->speakers()) kept.insert(index);
    auto keepEnrolled = [this, &kept] {
        timeline_->resetKeepingSpeakersWhere([&kept](const DiarizerSpeaker& speaker) {
            return kept.count(speaker.index()) > 0;
        });
    };
    // Removes the sample's audio, mel frames and counts but leaves state_ alone. The zero counters
    // also tell processComplete that nothing was streamed since the enrolment.
    auto finish = [this] {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };

    // The sample continues the current speaker cache and FIFO, so enrolments accumulate.
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    // The sample goes in whole, without appendAudioLocked, so that all its mel frames are emitted
    // in one padded pass. The count must be set first, because padAndEmitRemainingMelLocked emits
    // nothing while it is zero. That call also closes the input, which finish reopens.
    realSamplesReceived_ = static_cast<std::int64_t>(audio.size());
    audioBuffer_.insert(audioBuffer_.end(), audio.begin(), audio.end());
    padAndEmitRemainingMelLocked();

    std::map<int, std::int64_t> framesBySpeaker;
    std::optional<DiarizerTimelineUpdate> lastUpdate;
    try {
        while (auto result = makeStreamingChunkLocked()) {
            // Added only after the chunk was built, since makeStreamingChunkLocked uses the old
            // total as the chunk's start frame.
            numFramesProcessed_ += result->finalizedFrameCount;
            lastUpdate = timeline_->addChunk(*result);
            for (const auto& segment : lastUpdate->finalizedSegments) {
                framesBySpeaker[segment.speakerIndex] += segment.endFrame - segment.startFrame;
            }
        }
    } catch (...) {
        finish();
        throw;
    }

    // No update means that no frame was confirmed. The advice covers one chunk and its right
    // context: with subsampling 8, stride 160 and 16000 Hz an output frame lasts 0.08 s, so 6 + 7
    // frames ask for 1.04 seconds.
    if (!lastUpdate) {
        const float seconds = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                              static_cast<float>(config_.sampleRate) *
                              static_cast<float>(config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + who + ": not enough audio was provided. " +
                        "Please provide at least " + platform::text::formatFixed(seconds, 2) +
                        " seconds of speech.");
        finish();
        return nullptr;
    }
    // Tentative segments count only from the last update, because those of earlier updates may
    // return as finalized ones and would be counted twice.
    for (const auto& segment : lastUpdate->tentativeSegments) {
        framesBySpeaker[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
    // The lowest slot wins a tie.
    std::optional<int> best;
    // The map runs in ascending slot order and the comparison is strict, so 30 frames each for
    // slots 0 and 2 choose slot 0.
    for (const auto& [index, frames] : framesBySpeaker) {
        if (!best || frames > framesBySpeaker[*best]) best = index;
    }

    DiarizerTimeline::SpeakerPointer enrolled;
    if (!best || framesBySpeaker[*best] <= 0) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
    } else {
        const auto speakers = timeline_->speakers();
        const auto existing = speakers.find(*best);
        const auto existingName = existing != speakers.end() ? existing->second->name() : std::nullopt;
        // Only a slot that already has a name is protected; an unnamed one is taken without the
        // flag.
        if (existingName && !overwritingAssignedSpeakerName) {
            logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" +
                            *existingName + "' " + "at index " + std::to_string(*best) +
                            " and overwritingAssignedSpeakerName=false");
            keepEnrolled();
            finish();
            return nullptr;
        }
        if (existingName) {
            logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " + *existingName +
                            " at index " + std::to_string(*best));
        }
        enrolled = timeline_->upsertSpeaker(name, *best);
        // Must come before keepEnrolled, which would otherwise drop a newly enrolled slot.
        if (enrolled) kept.insert(*best);
    }
    keepEnrolled();
    logger_.info("Enrolled speaker " + who + " with " + std::to_string(audio.size()) + " samples (" +
                 platform::text::formatFixed(static_cast<float>(audio.size()) / static_cast<float>(config_.sampleRate),
                                             1) +
                 "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
    finish();
    return enrolled;
}

}  // namespace velora
