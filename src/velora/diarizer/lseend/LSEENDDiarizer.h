// The streaming diarizer on the LS-EEND model: audio in pieces or as a whole
// recording goes through the feature provider and the recurrent model chunk
// by chunk, and the per-frame speaker probabilities land in the timeline,
// which turns them into segments. A speaker can be enrolled from a sample of
// their voice: the slot the model gives the sample is named.
//
//   velora::LSEENDDiarizer diarizer(model);
//   diarizer.addAudio(samples, 48000.0);
//   if (auto update = diarizer.process()) show(update->finalizedSegments);
//   diarizer.finalizeSession();
//
// One lock serialises the public operations (re-entrant, so a progress
// callback may read the diarizer); the timeline guards itself and may be read
// from any thread.
#pragma once

#include "velora/diarizer/core/Diarizer.h"
#include "velora/diarizer/core/DiarizerTimelineConfig.h"
#include "velora/diarizer/lseend/LSEENDFeatureProvider.h"
#include "velora/diarizer/lseend/LSEENDModel.h"
#include "velora/shared/AppLogger.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace velora {

class LSEENDDiarizer : public Diarizer {
public:
    // No model yet; the timeline uses `timelineConfig`'s settings, or the
    // defaults for 1 speaker and 0.1 s frames.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Installs `model` at once.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Loads the model from the hub (default cache folder, CPU only) and installs it.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Installs a model: a new provider and a new, empty timeline whose speaker
    // count and frame length follow the model. An error changes nothing.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::cpuOnly,
                    const DownloadProgressHandler& progressHandler = nullptr);

    bool isAvailable() const override;
    int numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<int> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override;
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) override;
    DiarizerTimelineConfig timelineConfig() const;

    // An empty collection does nothing, even without a model.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate = std::nullopt) override;
    // A second call on a finalised stream returns nothing and changes nothing.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // Without `keepingEnrolledSpeakers`, speakers are kept exactly when the
    // timeline has no segments yet (only enrolled speakers). The audio is
    // converted (or the file read) first: when that fails, nothing changes.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;

    // Names the slot the model assigns to the sample (untaken slots first,
    // then the most speech, ties to the lowest slot). On success the timeline
    // restarts (speakers kept) and the model stays primed with the sample. On
    // no result, and on any error, provider, timeline and frame count return
    // to where they were.
    DiarizerTimeline::SpeakerPointer enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

    void reset() override;
    // Drops model and provider; the timeline stays readable.
    void cleanup() override;

private:
    // Runs every ready chunk and adds their rows to the timeline in one call.
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback* progressCallback);
    void addAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
    // A fresh stream of `samples` (at the model's rate) into the timeline.
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback);
    void startStreamLocked();
    std::optional<int> chooseEnrollmentSlot(const DiarizerTimelineUpdate& update, const std::set<int>& takenSlots) const;
    DiarizerTimeline::SpeakerPointer enrollLocked(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                  const std::optional<std::string>& name, bool overwriting);

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<int> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace velora
