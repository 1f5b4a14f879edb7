// What the grapheme-to-phoneme models take from their surroundings: where the
// model files are, how a compiled model is loaded and how the process
// environment is read. The shared instances use the real ones; tests make
// instances of their own with scripted models.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace coreml {
class MLModel;
struct MLModelConfiguration;
}  // namespace coreml

namespace velora {

struct G2PDependencies {
    // The folder of the model files; called on every load attempt, so its
    // errors reach the caller of that load.
    std::function<std::filesystem::path()> modelsFolder;
    std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                   const coreml::MLModelConfiguration& configuration)>
        loadModel;
    // The value of an environment variable, or none when it is not set.
    std::function<std::optional<std::string>(const std::string& name)> environment;

    // The synthesis cache's "Models/kokoro" folder, coreml::MLModel::load and
    // the process environment.
    static G2PDependencies standard();
};

}  // namespace velora
