// Tells who speaks when, for up to 4 speakers, while audio streams in: audio
// becomes log-mel frames as it arrives, every chunk whose right context is
// complete runs through the Sortformer model with the speaker cache and FIFO,
// and the confirmed and tentative speaker probabilities go into the
// diarizer's timeline, which owns the segments. Also diarizes whole
// recordings in one call and enrols named speakers from sample audio.
//
//   velora::SortformerDiarizer diarizer(velora::SortformerConfig::defaultConfig());
//   diarizer.initialize(velora::SortformerModels::loadFromHuggingFace(
//       diarizer.config(), std::nullopt, std::nullopt, nullptr));
//   diarizer.enrollSpeaker(aliceSample, 48000.0, "Alice", false);
//   diarizer.addAudio(samples, 48000.0);
//   if (auto update = diarizer.process()) show(update->finalizedSegments);
//   diarizer.finalizeSession();
//
// One lock guards every operation; timeline calls are made holding it (the
// diarizer's lock first, then the timeline's). Resampling and model loading
// run outside it.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/diarizer/core/Diarizer.h"
#include "velora/diarizer/core/DiarizerChunkResult.h"
#include "velora/diarizer/core/DiarizerTimelineConfig.h"
#include "velora/diarizer/sortformer/SortformerConfig.h"
#include "velora/diarizer/sortformer/SortformerModels.h"
#include "velora/diarizer/sortformer/SortformerStateUpdater.h"
#include "velora/diarizer/sortformer/SortformerStreamingState.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class SortformerDiarizer : public Diarizer {
public:
    // The timeline takes `timelineConfig` with config.numSpeakers slots.
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultConfig(),
                                const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    const SortformerConfig& config() const noexcept { return config_; }
    // A copy of the speaker cache and FIFO.
    SortformerStreamingState state() const;

    // Loads the model (outside the lock), checks its sizes against the
    // configuration (a mismatch is only logged) and starts afresh: new state,
    // empty timeline without speakers. Load errors pass through; nothing changes then.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<coreml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    bool isAvailable() const override;
    int numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override { return static_cast<int>(config_.sampleRate); }
    std::optional<double> modelFrameHz() const override { return 1.0 / double(config_.frameDurationSeconds()); }
    std::optional<int> numSpeakers() const override { return static_cast<int>(config_.numSpeakers); }

    std::shared_ptr<DiarizerTimeline> timeline() const override;
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) override;

    // Audio after finalizeSession() is dropped with one warning per session.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    // Runs every ready chunk and reports them as one update; nothing when none
    // was ready. Throws SortformerError::notInitialized without models; model,
    // state-update and timeline errors pass through.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate = std::nullopt) override;
    // Pads the end of the stream, runs what is left and finalizes every frame
    // that has a prediction; later calls return nothing until reset().
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    // Diarizes a whole recording and rebuilds the timeline from its
    // predictions. Without `keepingEnrolledSpeakers` the enrolled speakers
    // and primed cache are kept exactly when nothing was streamed since the
    // last reset or enrolment.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;

    // Diarizes the sample through the stream, names the slot that got most of
    // its speech and keeps what the sample put into the speaker cache; the
    // timeline keeps its speakers and loses the sample's segments. Nothing
    // (with a warning) for empty or too little audio, no speech, or a named
    // slot that may not be overwritten.
    DiarizerTimeline::SpeakerPointer enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

    // A fresh state and an empty timeline; enrolled speakers are dropped too.
    void reset() override;
    // As reset(), and the models are released.
    void cleanup() override;

private:
    struct ChunkWindow {
        std::vector<float> features;
        std::int64_t length = 0;
    };

    std::vector<float> normalized(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
    void validateConfigMatch(const SortformerModels& models) const;
    void installLocked(SortformerModels models);

    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    void appendAudioLocked(std::span<const float> samples);
    void preprocessAudioToFeaturesLocked();
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    std::optional<ChunkWindow> getNextChunkFeaturesLocked();
    StreamingUpdateResult runChunkLocked(std::span<const float> features, std::int64_t length,
                                         std::int64_t leftContext, std::int64_t rightContext);
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked();
    std::optional<DiarizerTimelineUpdate> processLocked();

    // Takes the lock for an operation that changes the diarizer; refused with
    // invalidState while a progress callback of processComplete runs, which
    // may read the diarizer but must not pull its state from under the run.
    std::unique_lock<std::recursive_mutex> lockForChange();

    // Recursive, so a progress callback run inside processComplete may read the diarizer.
    mutable std::recursive_mutex lock_;
    bool reporting_ = false;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace velora
