/*
 * Loads the offline model and runs it on one window of mel frames at a time. Both loaders time
 * their work and end in the constructor, which allocates the input arrays once. After that,
 * runOffline overwrites those arrays on each call, runs the prediction and returns the speaker
 * probabilities as a vector. Since the arrays sit behind a shared pointer, runOffline changes
 * shared state although it is const, and callers must serialise runs across all copies of a value.
 */
#include "velora/diarizer/sortformer/OfflineSortformerModels.h"

#include "platform/text/NumberFormat.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerModels.h"
#include "velora/models/Repo.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/MLModelCompat.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/MultiArrayFloats.h"
#include "velora/shared/SystemInfo.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"
#include "velora/shared/download/ModelHub.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace velora {

namespace fs = std::filesystem;

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// Held through a shared pointer, so copying a model set does not allocate a second pair of input
// arrays.
struct OfflineSortformerModels::Arrays {
    ANEMemoryOptimizer memoryOptimizer;
    std::shared_ptr<MLMultiArray> melArray;
    std::shared_ptr<MLMultiArray> melLengthArray;
};

const AppLogger& OfflineSortformerModels::logger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

// main must not be null, because runOffline dereferences it without a check.
OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<coreml::MLModel> main, double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      config_(config),
      arrays_(std::make_shared<Arrays>()) {
    // Laid out as batch, feature, frame, which is the transpose of the frame-major input that
    // runOffline receives.
    arrays_->melArray = arrays_->memoryOptimizer.createAlignedArray(
        {1, config.melFeatures, config.windowMelFrames()}, MLMultiArrayDataType::float32);
    arrays_->melLengthArray = arrays_->memoryOptimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const fs::path& modelPath, coreml::MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = SortformerModels::loadModelFile(modelPath, configuration);
    // Taken before the constructor runs, so the reported duration covers the model load but not
    // the allocation of the input arrays.
    const double seconds = secondsSince(start);
    logger().info("Loaded offline Sortformer model in " + platform::text::formatFixed(seconds, 2) + "s " +
                  "(computeUnits=" + std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), seconds);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     coreml::MLComputeUnits computeUnits,
                                                                     const DownloadProgressHandler& progressHandler) {
    const auto start = Clock::now();
    // An explicit cache directory wins; otherwise the shared default models folder is used.
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + bundle + "...");
    SystemInfo::logOnce(logger());
    auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, directory, computeUnits, bundle,
                                       DownloadConfig::defaultConfig(), progressHandler);
    auto found = models.find(bundle);
    // An absent entry and a null model both count as a failed load, which keeps a null pointer
    // from reaching the constructor.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    }
    // Counts everything since the call began, including any download, so compilationDuration can
    // be far longer here than for a local load.
    const double seconds = secondsSince(start);
    logger().info("Offline Sortformer model loaded from HuggingFace in " + platform::text::formatFixed(seconds, 2) +
                  "s");
    return OfflineSortformerModels(config, found->second, seconds);
}

// Transposes the window into the reusable array, pads it, sets its length and predicts.
// melTimeMajor is indexed without a bounds check, so the caller must supply all the valid frames.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    auto& mel = *arrays_->melArray;
    const std::int64_t W = config_.windowMelFrames();
    const std::int64_t M = config_.melFeatures;
    // A negative count becomes 0 and a count above the window length becomes 3072, so the writes
    // below stay inside a row.
    const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0, W);
    // Feature-major through the array's own strides, which may pad rows.
    const std::int64_t featureStride = mel.strides()[1];
    const std::int64_t frameStride = mel.strides()[2];
    float* data = mel.data<float>();
    for (std::int64_t j = 0; j < M; ++j) {
        float* row = data + j * featureStride;
        // Feature 5 of frame 2 is read from index 2 * 128 + 5 = 261 and written to 5 *
        // featureStride + 2 * frameStride.
        for (std::int64_t i = 0; i < n; ++i) row[i * frameStride] = melTimeMajor[static_cast<std::size_t>(i * M + j)];
        // The array still holds the previous window, so a short last window would otherwise be
        // followed by old frames. With 2728 valid frames, positions 2728 to 3071 are cleared in
        // each feature row.
        for (std::int64_t i = n; i < W; ++i) row[i * frameStride] = 0.0f;
    }
    // Tells the model how many frames are real, as the zeros alone do not separate padding from
    // input.
    arrays_->melLengthArray->setValue(0, static_cast<double>(n));
    ZeroCopyDiarizerFeatureProvider inputs({
        {"mel", MLFeatureValue(arrays_->melArray)},
        {"mel_length", MLFeatureValue(arrays_->melLengthArray)},
    });
    auto result = compatPrediction(*mainModel_, inputs);
    auto value = result->featureValue("speaker_preds");
    // An output of another element type is reported with the same error as an absent one, so the
    // conversion below only meets float32 data.
    if (!value || !value->multiArrayValue() || value->multiArrayValue()->dataType() != MLMultiArrayDataType::float32) {
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    }
    return MultiArrayFloats::floats(*value->multiArrayValue());
}

}  // namespace velora
