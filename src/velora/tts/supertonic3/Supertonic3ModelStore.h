// Owns the Supertonic engine's Core ML models and the configuration that came
// with them: text encoder, duration predictor and vocoder, and the vector
// estimator of the chosen option (one model for any latent length, or one
// per length bucket, opened the first time a bucket is needed). Every
// operation is serialised on one mutex.
//
//   Supertonic3ModelStore store(std::nullopt, coreml::MLComputeUnits::all,
//                               Supertonic3VectorEstimator::defaultEstimator());
//   store.loadIfNeeded();
//   auto [estimator, paddedLength] = store.vectorEstimator(29);  // bucket 128
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/supertonic3/Supertonic3Config.h"
#include "velora/tts/supertonic3/Supertonic3VectorEstimator.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

class Supertonic3ModelStore {
public:
    // Opens one compiled model bundle; tests put scripted models behind it.
    using ModelOpener = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    struct VectorEstimatorChoice {
        std::shared_ptr<coreml::MLModel> model;
        std::int64_t paddedLength = 0;  // the latent length the model takes, never below the one asked for
    };

    // Loads nothing. No `directory`: the TTS cache root's "Models" folder. No
    // opener: MLModel::load.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator, ModelOpener opener = nullptr);

    // Makes the repository present (Supertonic3ResourceDownloader), reads
    // "tts.json" (a file that does not decode is logged and the configuration
    // kept) and loads the text encoder, duration predictor and vocoder with
    // the store's units, and a dynamic vector estimator. Returns at once only
    // when every model the option needs is loaded: a store left half loaded
    // by a failure loads again.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = nullptr);

    // The loaded model, or Supertonic3Error::notInitialized.
    std::shared_ptr<coreml::MLModel> textEncoder() const;
    std::shared_ptr<coreml::MLModel> durationPredictor() const;
    std::shared_ptr<coreml::MLModel> vocoder() const;

    // Dynamic options: the loaded model at `forLatentLength`. Bucketed: the
    // first bucket of 128, 256, 512 that holds the length, opened on first
    // need with CPU and neural engine (CPU only for a CPU-only store) and kept;
    // a length above 512 throws inferenceFailed ("vector_estimator"). A failed
    // open keeps nothing.
    VectorEstimatorChoice vectorEstimator(std::int64_t forLatentLength);

    // The repository folder, and its "unicode_indexer.json"; notInitialized before a load.
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    std::optional<std::filesystem::path> repoDirectory() const;
    // The configuration in force: the defaults until "tts.json" decodes.
    Supertonic3Config config() const;
    coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }

    // Releases every model; the folder and the configuration stay.
    void unload();

private:
    bool loadedLocked() const;
    void readConfigLocked(const std::filesystem::path& repoDirectory);
    coreml::MLComputeUnits restrictedUnits(coreml::MLComputeUnits otherwise) const;
    std::shared_ptr<coreml::MLModel> loadModel(const std::filesystem::path& repoDirectory, const std::string& fileName,
                                               coreml::MLComputeUnits units) const;

    AppLogger logger_{"Supertonic3ModelStore"};
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    Supertonic3VectorEstimator veOption_;
    ModelOpener opener_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<coreml::MLModel> textEncoderModel_;
    std::shared_ptr<coreml::MLModel> durationPredictorModel_;
    std::shared_ptr<coreml::MLModel> vocoderModel_;
    std::shared_ptr<coreml::MLModel> vectorEstimatorModel_;
    std::map<std::int64_t, std::shared_ptr<coreml::MLModel>> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace velora
