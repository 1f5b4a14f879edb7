// Owns the loaded models of one Vantil engine: the encoder, loaded by
// loadIfNeeded(), and the frame-bucket synthesizer models, each opened the
// first time a synthesis needs its bucket and kept. Every operation is
// serialised on one mutex.
//
//   VantilModelStore store(VantilVariant::micro, std::nullopt, coreml::MLComputeUnits::all);
//   store.loadIfNeeded();
//   auto [model, bucket] = store.synthesizer(300);   // the 384-frame model
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/vantil/VantilVariant.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

class VantilModelStore {
public:
    // Opens one compiled model bundle; tests put scripted models behind it.
    using ModelOpener = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    struct BucketModel {
        std::shared_ptr<coreml::MLModel> model;
        int bucket = 0;  // the model's frame length
    };

    // Loads nothing. No `directory`: the TTS cache root's "Models" folder.
    // No opener: MLModel::load.
    VantilModelStore(VantilVariant variant, std::optional<std::filesystem::path> directory,
                     coreml::MLComputeUnits computeUnits, ModelOpener opener = nullptr);

    // Fetches the variant's bundles when any is missing and opens the encoder;
    // returns at once while it is loaded. Throws VantilError::downloadFailed,
    // modelFileNotFound or corruptedModel; the cache root's failure unchanged.
    void loadIfNeeded();
    // The loaded encoder, or VantilError::notInitialized.
    std::shared_ptr<coreml::MLModel> encoder() const;
    // The model of the smallest bucket holding `frames`, opened on first need.
    // Throws durationOverflow above 2048 frames, notInitialized before the
    // first loadIfNeeded(), and the opening failures.
    BucketModel synthesizer(std::int64_t frames);
    // Drops every model; the variant's folder stays known.
    void unload();

    // The smallest bucket holding `frames`, or VantilError::durationOverflow.
    static int bucketFor(std::int64_t frames);

    VantilVariant variant() const noexcept { return variant_; }

private:
    std::shared_ptr<coreml::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    AppLogger logger_{"VantilModelStore"};
    VantilVariant variant_;
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    ModelOpener opener_;
    mutable std::mutex mutex_;
    std::shared_ptr<coreml::MLModel> encoderModel_;
    std::map<int, std::shared_ptr<coreml::MLModel>> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace velora
