// The offline diarizer: loads and warms its models, prepares a recording by
// running segmentation and embedding extraction side by side, then clusters
// the embeddings into global speakers and rebuilds their turns.
//
//   velora::OfflineDiarizerManager manager(velora::OfflineDiarizerConfig::defaultConfig());
//   manager.prepareModels();                        // once, ahead of time
//   auto result = manager.process(samples);         // 16 kHz mono
//   for (const auto& turn : result.segments) ... turn.speakerId ("S1", ...), start, end ...
//
// No lock of its own: calls on one manager must not overlap.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/diarizer/core/DiarizationResult.h"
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
    // then stay installed. In offline mode, on cancellation or a passing
    // network fault the cache is kept and the first error thrown.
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

    // Clustering, reconstruction and the optional export on a prepared run.
    // Throws modelNotLoaded("offline-diarizer") without models, noSpeechDetected
    // without embeddings, and the export's error when the export fails.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    // prepare, then cluster. Samples must be mono at the configured rate.
    DiarizationResult process(std::span<const float> audio, const ProgressCallback& progressCallback = nullptr);
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = nullptr);
    // Decodes the file into a temporary file of samples at the configured rate
    // (deleted again whether the run succeeds or fails) and processes that.
    DiarizationResult process(const std::filesystem::path& url, const ProgressCallback& progressCallback = nullptr);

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
