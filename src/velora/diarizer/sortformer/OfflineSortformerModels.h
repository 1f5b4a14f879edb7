// The loaded offline Sortformer model with its two reusable input arrays:
// loads from a local path or the model hub and runs one window of mel frames.
//
//   auto models = velora::OfflineSortformerModels::loadFromHuggingFace(
//       velora::OfflineSortformerConfig::offlineV2_1(), std::nullopt, coreml::MLComputeUnits::all, nullptr);
//   auto preds = models.runOffline(mel, validFrames);   // 384 × 4 probabilities
//
// Inputs: "mel" [1, 128, 3072] Float32, feature-major, and "mel_length" [1]
// Int32; output "speaker_preds" [1, 384, 4] Float32. Copies of a value share
// the model and the arrays: one run at a time per value and its copies.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/diarizer/sortformer/OfflineSortformerConfig.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class OfflineSortformerModels {
public:
    // Allocates the two input arrays. Throws DiarizerError(memoryAllocationFailed).
    OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<coreml::MLModel> main,
                            double compilationDuration);

    // A compiled bundle loads as it is; a package is compiled first. Compile
    // and load errors pass through unchanged.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        coreml::MLComputeUnits computeUnits);
    // Loads the offline bundle of config.precision from <cacheDirectory or the
    // models folder>/sortformer with the model hub's recovery. Throws
    // SortformerError::modelLoadFailed when the bundle is not in the loaded set.
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       coreml::MLComputeUnits computeUnits,
                                                       const DownloadProgressHandler& progressHandler);

    // One window: `melTimeMajor` holds at least min(validMelFrames, 3072) × 128
    // values, frame-major; frames past them are zero padding. Returns 384 × 4
    // probabilities, frame-major. Throws SortformerError::inferenceFailed for
    // a missing output; model errors pass through unchanged.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

    const std::shared_ptr<coreml::MLModel>& mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    const OfflineSortformerConfig& config() const noexcept { return config_; }

    // "OfflineSortformerModels".
    static const AppLogger& logger();

private:
    struct Arrays;

    std::shared_ptr<coreml::MLModel> mainModel_;
    double compilationDuration_ = 0;
    OfflineSortformerConfig config_;
    std::shared_ptr<Arrays> arrays_;
};

}  // namespace velora
