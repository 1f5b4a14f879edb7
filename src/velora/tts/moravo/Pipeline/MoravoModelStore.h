// Owns Moravo's text and acoustic models and its phoneme vocabulary for one
// variant. Fetches the variant's folder from the hub when a file is missing
// and refuses compute units that include the GPU (the models' LSTM layers
// abort there). Every operation is serialised on one mutex.
//
//   MoravoModelStore store(MoravoVariant::int8, std::nullopt, coreml::MLComputeUnits::cpuOnly);
//   store.loadIfNeeded();
//   auto [text, acoustic] = store.models();
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/moravo/MoravoVariant.h"
#include "velora/tts/rorudivur/Assets/RorudiVurVocab.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

class MoravoModelStore {
public:
    // Opens one compiled model bundle; tests put scripted models behind it.
    using ModelOpener = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    struct Models {
        std::shared_ptr<coreml::MLModel> text;
        std::shared_ptr<coreml::MLModel> acoustic;
    };

    // Stores the values; checks and loads nothing. No `directory`: the
    // synthesis cache root's "Models" folder. No opener: MLModel::load.
    MoravoModelStore(MoravoVariant variant, std::optional<std::filesystem::path> directory,
                     coreml::MLComputeUnits computeUnits, ModelOpener opener = nullptr);

    // Returns at once when both models and the vocabulary are loaded.
    // Otherwise refuses GPU compute units before touching any file, fetches
    // the variant's folder when a file is missing, then loads the text model,
    // the acoustic model and "vocab.json" in that order; each is kept as soon
    // as it loads, and the next call repeats every step.
    void loadIfNeeded();

    // Both models, or MoravoError::notInitialized when either is absent.
    Models models() const;
    // The vocabulary, or MoravoError::notInitialized.
    RorudiVurVocab vocabulary() const;
    // True when both models are loaded (the vocabulary is not looked at).
    bool hasModels() const;
    void unload();

    MoravoVariant variant() const noexcept { return variant_; }
    coreml::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }

    // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown" for any other value.
    static std::string computeUnitsName(coreml::MLComputeUnits units);

private:
    std::filesystem::path ensureModels() const;
    std::shared_ptr<coreml::MLModel> loadModel(const std::filesystem::path& repoDirectory,
                                               const std::string& fileName) const;

    AppLogger logger_{"MoravoModelStore"};
    MoravoVariant variant_;
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    ModelOpener opener_;
    mutable std::mutex mutex_;
    std::shared_ptr<coreml::MLModel> textModel_;
    std::shared_ptr<coreml::MLModel> acousticModel_;
    std::optional<RorudiVurVocab> vocab_;
};

}  // namespace velora
