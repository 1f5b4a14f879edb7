// The CTC model of custom vocabulary boosting: a mel-spectrogram front end
// and an audio encoder with a CTC head, loaded together with the model's token
// vocabulary ("vocab.json") from one folder of the model cache.
//
//   auto folder = velora::CtcModels::download(std::nullopt, velora::CtcModelVariant::ctc110m);
//   auto models = velora::CtcModels::load(folder, velora::CtcModelVariant::ctc110m);
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelVariant.h"
#include "velora/shared/AppLogger.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace velora {

struct CtcModels {
    using Vocabulary = std::unordered_map<int, std::string>;

    // Shared: copying the value does not copy the models.
    std::shared_ptr<const coreml::MLModel> melSpectrogram;
    std::shared_ptr<const coreml::MLModel> encoder;
    coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // "CtcModels", one per process.
    static const AppLogger& logger();

    // Makes sure both models of `variant` are in the model cache and load,
    // in `to` (default: defaultCacheDirectory(variant)), which must end in
    // the variant's folder name. `force` removes the folder first. Returns the
    // folder. Errors of the model cache pass through unchanged.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false);
    // Loads through the model cache (with its recovery): the models from the
    // sibling folder named after the variant, the vocabulary from `folder`.
    // Throws AsrModelsError and the model cache's errors.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant);
    // Loads both models straight from the files of `folder`, bypassing the
    // model cache; a model that does not load as it is gets compiled first.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

    // Whether the two model bundles and "vocab.json" exist in `folder`.
    static bool modelsExist(const std::filesystem::path& folder);
    // $XDG_DATA_HOME/Velora/Models/<variant folder name>.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and Neural Engine, low-precision GPU accumulation allowed.
    static coreml::MLModelConfiguration defaultConfiguration();

    // `folder`/vocab.json: decimal ids to pieces. Keys that are not ids are
    // skipped; a root that is not an object of texts gives an empty map.
    // Throws AsrModelsError::modelNotFound when the file is missing; read and
    // JSON errors pass through.
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace velora
