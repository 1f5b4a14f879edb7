/*
 * Gets the diarizer's models into memory and warms them up. A load first tries what the base
 * directory holds; when that fails for a reason a fresh copy could cure, the repository folder is
 * removed and the load runs once more. Loaded models are installed in models_ before the warm-up,
 * which pushes one window of silence through segmentation and then through the embedding stack.
 * Failures while purging or warming are logged and do not stop the sequence, whereas a failed load
 * reaches the caller.
 */
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include "platform/text/NumberFormat.h"
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"
#include "velora/diarizer/offline/PLDATransform.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/RetryPolicy.h"

#include <chrono>

namespace velora {

namespace {

namespace fs = std::filesystem;
using platform::text::formatFixed;

double offlineDiarizerSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resolves a relative path against the current directory and folds dot segments by text alone,
// without following symbolic links. From /home, "models/../cache" becomes "/home/cache".
fs::path standardized(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// One of the three conditions is enough. Offline mode is tested first and holds whatever the error
// was, since the purged files could not be fetched again.
bool keepsCacheAfter(const std::exception_ptr& error) {
    return ModelHub::offlineMode() || RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error);
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<coreml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Only the presence of models counts here. A call that names another directory or
    // configuration also returns early unless it forces a reload.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path base = standardized(directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory());
    if (forceRedownload) {
        try {
            // A failed purge does not end a forced reload: the load below still runs with whatever
            // is left in the folder.
            purgeDiarizerRepo(base);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    try {
        auto models = OfflineDiarizerModels::load(base, configuration);
        // initialize takes its argument by value, so this local copy is still filled when it is
        // handed to the warm-up.
        initialize(models);
        prewarmModelsIfNeeded(models);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
        // Offline, cancelled or cut off by the network: a fresh download could
        // not help or must not run now, and what is cached may not come back.
        if (keepsCacheAfter(std::current_exception())) throw;
    }
    logger_.info("Attempting fallback download and compilation");
    try {
        purgeDiarizerRepo(base);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        // models_ is assigned only after load has returned, so an exception here leaves the
        // earlier models in place.
        auto models = OfflineDiarizerModels::load(base, configuration);
        initialize(models);
        prewarmModelsIfNeeded(models);
        logger_.info("Fallback download + compile completed in " + formatFixed(models.compilationDuration, 2) +
                     "s at " + base.string());
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& base) {
    // The repository's folder name without its "-coreml" suffix.
    const fs::path target = base / "speaker-diarization";
    std::error_code error;
    // The status of the link itself is examined, so a symbolic link whose target is gone still
    // counts as present and is removed. remove_all deletes such a link without touching what it
    // points to.
    if (!fs::exists(fs::symlink_status(target, error))) return;
    fs::remove_all(target);  // throws fs::filesystem_error
}

// Each stage has its own try block, so a segmentation model that refuses the silent input does not
// keep the embedding stack from being warmed. The clock restarts between them to time each stage
// alone.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    auto started = std::chrono::steady_clock::now();
    try {
        prewarmSegmentationModel(*models.segmentationModel);
        logger_.debug("Segmentation model prewarmed in " + formatFixed(offlineDiarizerSecondsSince(started), 3) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    started = std::chrono::steady_clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger_.debug("Embedding stack prewarmed in " + formatFixed(offlineDiarizerSecondsSince(started), 3) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const coreml::MLModel& model) const {
    auto audio = coreml::MLMultiArray::make({1, 1, config_.samplesPerWindow()}, coreml::MLMultiArrayDataType::float32);
    resetData(*audio, 0);
    const ZeroCopyDiarizerFeatureProvider inputs({{"audio", coreml::MLFeatureValue(audio)}});
    model.prediction(inputs);
}

// The extractor is built from the models passed in and dropped at the end; what remains is the
// effect of having run them once. The embeddings are discarded.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                              PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    const std::vector<float> silence(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0f);
    // The single frame has weight 1 because the extractor drops masks without weight before it
    // reaches the embedding model. Here the mask sum of 1 passes the floor of 0.2 times one frame.
    // The lower bound of 0.001 keeps the frame duration positive even if the configured window
    // duration is zero.
    const SegmentationOutput oneFrame{{{{0.0f}}}, {{{1.0f}}}, 1, 1, 1, {0.0},
                                      std::max(config_.segmentation.windowDurationSeconds, 0.001)};
    extractor.extractEmbeddings(silence, oneFrame);
}

}  // namespace velora
