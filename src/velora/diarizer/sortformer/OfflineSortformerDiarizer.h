// Labels a whole recording at once with the offline Sortformer model: one mel
// matrix of the recording, long overlapping windows through the model, each
// window's speaker order matched to the recording's on the frames they share,
// overlaps averaged, and the joined probabilities handed to a finished timeline.
//
//   velora::OfflineSortformerDiarizer diarizer(velora::OfflineSortformerConfig::offlineV2_1());
//   diarizer.initializeFromHuggingFace(coreml::MLComputeUnits::all, nullptr);
//   auto timeline = diarizer.processComplete(samples, 48000.0);
//
// One lock serialises the runs; model loading runs outside it.
#pragma once

#include "velora/diarizer/core/DiarizerTimeline.h"
#include "velora/diarizer/core/DiarizerTimelineConfig.h"
#include "velora/diarizer/sortformer/OfflineSortformerConfig.h"
#include "velora/diarizer/sortformer/OfflineSortformerModels.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace velora {

class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: thresholds 0.5, no pads or minimums,
    // 4 slots of the configuration's frame duration.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const noexcept { return config_; }
    bool isAvailable() const;

    // Installs a model set, replacing any earlier one.
    void initialize(OfflineSortformerModels models);
    void initialize(const std::filesystem::path& modelPath, coreml::MLComputeUnits computeUnits);
    void initializeFromHuggingFace(coreml::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler);

    // A new, finished timeline of the recording (empty for no audio). Throws
    // SortformerError::notInitialized without models; model, resampling and
    // timeline errors pass through, and the models stay installed.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile);

private:
    AppLogger logger_;
    const OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace velora
