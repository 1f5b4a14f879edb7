// Owns the LuxTTS models of one variant: text encoder, flow-matching decoder
// and token table loaded together, each vocoder opened on its first request.
// Every operation is serialised on one mutex.
//
//   LuxTtsModelStore store(std::nullopt, "ane", std::nullopt);
//   store.loadIfNeeded();
//   auto vocoder = store.vocoder(282);
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/luxtts/LuxTtsTokenizer.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velora {

class LuxTtsModelStore {
public:
    // Opens one compiled model bundle; tests put scripted models behind it.
    using ModelOpener = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;

    // Loads nothing. No `directory`: the TTS cache root's "Models" folder. The
    // variant ("gpu" or "ane") is not checked. No opener: MLModel::load.
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<coreml::MLComputeUnits> computeUnitsOverride, ModelOpener opener = nullptr);

    // Downloads when a file is missing, then loads the text encoder, the
    // decoder and the token table. Returns at once only when all three are
    // loaded: a store left half loaded by a failure loads again.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = nullptr);

    // The loaded item, or LuxTtsError::notInitialized.
    std::shared_ptr<coreml::MLModel> textEncoder() const;
    std::shared_ptr<coreml::MLModel> fmDecoder() const;
    LuxTtsTokenizer tokenizer() const;
    // Bucket 282 opens Vocoder282, any other value Vocoder555; the model is
    // kept under the value asked for. notInitialized before any load; a
    // failed open keeps nothing, so the next request tries again.
    std::shared_ptr<coreml::MLModel> vocoder(int bucket);
    // Releases every model and the token table; the repository folder stays known.
    void unload();

    // The units of the text encoder and decoder, and of the vocoders.
    coreml::MLComputeUnits mainComputeUnits() const;
    coreml::MLComputeUnits vocoderComputeUnits() const;

private:
    std::shared_ptr<coreml::MLModel> loadModel(const std::filesystem::path& repoDirectory, const std::string& fileName,
                                               const coreml::MLModelConfiguration& configuration) const;

    AppLogger logger_{"LuxTtsModelStore"};
    std::optional<std::filesystem::path> directory_;
    std::optional<coreml::MLComputeUnits> computeUnitsOverride_;
    std::string variant_;
    ModelOpener opener_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<coreml::MLModel> textEncoderModel_;
    std::shared_ptr<coreml::MLModel> fmDecoderModel_;
    std::map<int, std::shared_ptr<coreml::MLModel>> vocoderModels_;
    std::optional<LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace velora
