// What every streaming end-to-end diarizer offers its callers: feed audio in
// pieces (or a whole recording), read speaker segments from its timeline,
// finalise a stream, and name a speaker from a sample of their voice.
//
//     velora::Diarizer& diarizer = ...;               // a loaded implementation
//     diarizer.addAudio(samples, 48000.0);             // any rate; converted to targetSampleRate()
//     if (auto update = diarizer.process()) show(update->finalizedSegments);
//     diarizer.finalizeSession();
//     for (auto& [slot, speaker] : diarizer.timeline()->speakers()) use(*speaker);
//
// Implementations guard their own state, so any thread may call them. The
// timeline is shared: callers may hold it while the diarizer keeps writing
// into it, and may replace it with setTimeline().
#pragma once

#include "velora/diarizer/core/DiarizerSpeaker.h"
#include "velora/diarizer/core/DiarizerTimeline.h"
#include "velora/diarizer/core/DiarizerTimelineUpdate.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velora {

class Diarizer {
public:
    // (samples processed so far, samples to process, chunks processed so far),
    // counted at the model's sample rate.
    using ProgressCallback = std::function<void(int processed, int total, int chunks)>;

    virtual ~Diarizer() = default;

    virtual bool isAvailable() const = 0;
    virtual int numFramesProcessed() const = 0;
    // Absent until a model is installed.
    virtual std::optional<int> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<int> numSpeakers() const = 0;

    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;
    virtual void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) = 0;

    // A rate of nullopt means the samples are already at targetSampleRate().
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) = 0;
    // Runs every chunk that is ready; nothing when no chunk was.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate = std::nullopt) = 0;
    // Ends the stream: the remaining audio is run and every frame becomes final.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;

    // Diarizes a whole recording from a fresh stream and returns the timeline.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;

    // Names the slot the model gives this voice; nothing when no speech was found.
    virtual DiarizerTimeline::SpeakerPointer enrollSpeaker(std::span<const float> samples,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;

    virtual void reset() = 0;
    virtual void cleanup() = 0;
};

}  // namespace velora
