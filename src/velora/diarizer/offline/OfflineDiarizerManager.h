// The offline diarizer: loads and warms its models, then prepares a recording
// by running segmentation and embedding extraction side by side.
//
//   velora::OfflineDiarizerManager manager(velora::OfflineDiarizerConfig::defaultConfig());
//   manager.prepareModels();                        // once, ahead of time
//   auto prepared = manager.prepare(samples);       // 16 kHz mono
//
// No lock of its own: calls on one manager must not overlap.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/diarizer/offline/OfflineDiarizerConfig.h"
#include "velora/diarizer/offline/OfflineDiarizerModels.h"
#include "velora/diarizer/offline/PreparedDiarization.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioSampleSource.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace velora {

class OfflineDiarizerManager {
public:
    // (windows segmented so far, expected window count); called on the
    // segmentation thread, in window order.
    using ProgressCallback = std::function<void(int, int)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    // Installs models (replacing any earlier ones).
    void initialize(OfflineDiarizerModels models);

    // Loads, installs and warms the models unless they are present and no
    // reload is forced. A failed load is retried once after removing the
    // cached repository; only the second error is thrown, and earlier models
    // then stay installed.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // Segmentation and embedding extraction on two threads joined by an
    // unbounded queue. Validates the configuration and loads missing models
    // first. The first error of either thread cancels the other and is
    // thrown; so is the cancellation of the calling thread's token.
    PreparedDiarization prepare(std::span<const float> audio, const ProgressCallback& progressCallback = nullptr);
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = nullptr);

    const OfflineDiarizerConfig& config() const noexcept { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const noexcept { return models_; }

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmSegmentationModel(const coreml::MLModel& model) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    static void purgeDiarizerRepo(const std::filesystem::path& base);

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace velora
