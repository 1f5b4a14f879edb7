// Speech enhancement with the LocalVQE model: whole signals or files in one
// call, or streams for live audio. The microphone is enhanced against a
// reference of the same length (silence when there is none); the output
// lines up with the input and has its length.
//
//   auto vqe = velora::LocalVqeManager::load(velora::LocalVqeConfig::defaultConfig());
//   auto clean = vqe->process(mic, speakerSound);
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/enhancement/LocalVqeConfig.h"
#include "velora/enhancement/LocalVqeStream.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace velora {

class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = 256;

    // Uses an already loaded model (none: every operation is notInitialized).
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<const coreml::MLModel> model);

    // The configuration's compiled model file from `directory`; nothing is
    // downloaded. Throws LocalVqeError(modelLoadingFailed) "<path>: <error>".
    static std::shared_ptr<LocalVqeManager> fromDirectory(LocalVqeConfig config, const std::filesystem::path& directory);
    // The model from <application support>/Velora/Models/localvqe, fetched
    // from the hub when missing; the catalogue's errors as they are.
    static std::shared_ptr<LocalVqeManager> load(LocalVqeConfig config, const DownloadProgressHandler& progressHandler = nullptr);
    static std::filesystem::path defaultBaseDirectory();

    bool isAvailable() const { return model_ != nullptr; }
    const LocalVqeConfig& config() const { return config_; }

    // A stream of its own state on this manager's model.
    std::unique_ptr<LocalVqeStream> makeStream() const;

    // The enhanced signal, as long as `mic`; each call starts from zero state.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {}) const;
    std::vector<float> process(std::span<const float> mic, std::stop_token stop = {}) const;
    // Both files decoded to 16 kHz mono; the reference cut or padded with
    // silence to the microphone's length, silence when absent.
    std::vector<float> process(const std::filesystem::path& micFile, const std::optional<std::filesystem::path>& referenceFile,
                               std::stop_token stop = {}) const;

private:
    AppLogger logger_{"LocalVqeManager"};
    LocalVqeConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<const coreml::MLModel> model_;
};

}  // namespace velora
