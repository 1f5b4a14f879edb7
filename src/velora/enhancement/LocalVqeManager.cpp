/*
 * Loads the model named by the configuration, from a given directory or through the hub, and
 * enhances whole signals with it. The process overloads without a plain reference build one and
 * pass on to the span version, which opens a fresh stream, enhances, then flushes and joins both
 * parts. No clip state is kept here, so separate process calls do not influence each other's audio
 * history.
 */
#include "velora/enhancement/LocalVqeManager.h"

#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/ModelHub.h"

#include <chrono>

namespace velora {

namespace fs = std::filesystem;

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<const coreml::MLModel> model)
    : config_(config), model_(std::move(model)) {}

// Goes one level above the models directory, because load appends "Models" itself.
fs::path LocalVqeManager::defaultBaseDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(std::nullopt).parent_path();
}

std::shared_ptr<LocalVqeManager> LocalVqeManager::fromDirectory(LocalVqeConfig config, const fs::path& directory) {
    const fs::path file = directory / ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = config.computeUnits;
    // Whatever standard exception the loader raises leaves as a single error kind, with the file
    // path in front so the caller sees which model was tried.
    try {
        return std::make_shared<LocalVqeManager>(config, coreml::MLModel::load(file, configuration));
    } catch (const std::exception& error) {
        throw LocalVqeError::modelLoadingFailed(file.string() + ": " + error.what());
    }
}

std::shared_ptr<LocalVqeManager> LocalVqeManager::load(LocalVqeConfig config, const DownloadProgressHandler& progressHandler) {
    const auto start = std::chrono::steady_clock::now();
    const std::string file = ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    const auto models = ModelHub::loadModels(Repo::localVqe, {file}, defaultBaseDirectory() / "Models", config.computeUnits,
                                             ModelNames::LocalVQE::variantKey(config.variant, config.chunk),
                                             DownloadConfig::defaultConfig(), progressHandler);
    const auto found = models.find(file);
    // An entry that exists but holds a null model counts as missing too; without this check the
    // manager would be built yet unavailable.
    if (found == models.end() || !found->second) throw LocalVqeError::modelLoadingFailed(file + " missing after download");
    auto manager = std::make_shared<LocalVqeManager>(config, found->second);
    const std::string elapsed =
        platform::text::formatFixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2);
    manager->logger_.info("LocalVQE " + std::string(rawValue(config.variant)) + "/" + std::string(rawValue(config.chunk)) +
                          " loaded in " + elapsed + "s");
    return manager;
}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    if (!model_) throw LocalVqeError::notInitialized();
    // The stream shares ownership of the model, so it stays usable after the manager is gone.
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            std::stop_token stop) const {
    const auto stream = makeStream();
    auto out = stream->enhance(mic, reference, stop);
    // Enhance returns full calls less the leading delay, so the end of the signal is still inside
    // the stream. Flush pushes it out, which brings the result to the length of mic.
    const auto tail = stream->flush(stop);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::stop_token stop) const {
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, std::move(stop));
}

std::vector<float> LocalVqeManager::process(const fs::path& micFile, const std::optional<fs::path>& referenceFile,
                                            std::stop_token stop) const {
    const auto mic = audioConverter_.resampleAudioFile(micFile);
    std::vector<float> reference = referenceFile ? audioConverter_.resampleAudioFile(*referenceFile) : std::vector<float>();
    // Enhance rejects differing lengths, so the reference is fitted here. An absent file starts as
    // an empty vector and becomes all zeros.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, std::move(stop));
}

}  // namespace velora
