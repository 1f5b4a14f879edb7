// Owns the eight StyleTTS2 stage models of one manager, and the longer BERT
// and sampler versions (token buckets 64, 128, 256), each loaded only when an
// utterance first needs it. Every operation is serialised on one mutex.
//
//   StyleTTS2ModelStore store(std::nullopt, coreml::MLComputeUnits::all);
//   store.loadIfNeeded();
//   auto bert = store.bertModel(tokenCount);   // default for <= 57 tokens, else a bucket
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

class StyleTTS2ModelStore {
public:
    // Opens one compiled model bundle; tests put scripted models behind it.
    using ModelOpener = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    // The stages in loading order.
    enum class Stage {
        textEncoder,
        bert,
        refEncoder,
        fusedDiffusionSampler,
        durationPredictor,
        fusedF0nHarSource,
        decoderPre,
        decoderUpsample,
    };
    static constexpr std::size_t stageCount = 8;

    // Loads nothing. No `directory`: the TTS cache root's "Models" folder.
    // No opener: MLModel::load.
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits,
                        ModelOpener opener = nullptr);

    // Fetches any missing stage bundle, then loads the eight stages in order,
    // each kept as soon as it loads. Returns at once only when all eight are
    // loaded. Throws StyleTTS2Error::modelFileNotFound or corruptedModel, and
    // download failures unchanged.
    void loadIfNeeded();

    // The loaded stage, or StyleTTS2Error::notInitialized.
    std::shared_ptr<coreml::MLModel> textEncoder() const;
    std::shared_ptr<coreml::MLModel> bert() const;
    std::shared_ptr<coreml::MLModel> refEncoder() const;
    std::shared_ptr<coreml::MLModel> fusedDiffusionSampler() const;
    std::shared_ptr<coreml::MLModel> durationPredictor() const;
    std::shared_ptr<coreml::MLModel> fusedF0nHarSource() const;
    std::shared_ptr<coreml::MLModel> decoderPre() const;
    std::shared_ptr<coreml::MLModel> decoderUpsample() const;

    // The BERT (sampler) model for an utterance of `tokenCount` tokens: the
    // default one up to 57 tokens, else the smallest bucket that holds them,
    // fetched and opened on first need and kept per bucket size. Throws
    // noBucketAvailable above 256 tokens, notInitialized before loading.
    std::shared_ptr<coreml::MLModel> bertModel(std::int64_t tokenCount);
    std::shared_ptr<coreml::MLModel> samplerModel(std::int64_t tokenCount);
    // The smallest of 64, 128, 256 that holds `tokenCount`, or noBucketAvailable.
    static int resolveBucket(std::int64_t tokenCount);
    // The repository folder, or notInitialized before the first load.
    std::filesystem::path repoDir() const;
    // Releases every model; the repository folder stays known.
    void unload();

    // The units a stage (or bucket model) of this store is opened with.
    static coreml::MLComputeUnits stageComputeUnits(Stage stage, coreml::MLComputeUnits storeUnits);
    static const std::string& stageFileName(Stage stage);

private:
    enum class BucketKind { bert, sampler };

    std::shared_ptr<coreml::MLModel> stage(Stage stage) const;
    std::shared_ptr<coreml::MLModel> bucketModel(BucketKind kind, std::int64_t tokenCount);
    std::shared_ptr<coreml::MLModel> openModel(const std::filesystem::path& folder, const std::string& fileName,
                                               coreml::MLComputeUnits units) const;

    AppLogger logger_{"StyleTTS2ModelStore"};
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    ModelOpener opener_;
    mutable std::mutex mutex_;
    std::array<std::shared_ptr<coreml::MLModel>, stageCount> stages_;
    std::map<int, std::shared_ptr<coreml::MLModel>> bucketBertModels_;
    std::map<int, std::shared_ptr<coreml::MLModel>> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace velora
