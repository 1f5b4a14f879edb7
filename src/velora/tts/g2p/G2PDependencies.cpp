/*
 * Binds the hooks of the grapheme-to-phoneme models to the real cache folder, Core ML loader and
 * process environment.
 */
#include "velora/tts/g2p/G2PDependencies.h"

#include "platform/coreml/MLModel.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <cstdlib>

namespace velora {

G2PDependencies G2PDependencies::standard() {
    G2PDependencies dependencies;
    dependencies.modelsFolder = [] { return TtsCacheDirectory::ensure() / "Models" / "kokoro"; };
    dependencies.loadModel = [](const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration) {
        return coreml::MLModel::load(bundle, configuration);
    };
    dependencies.environment = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // A variable set to an empty string still gives a value; only a null pointer counts as not
        // set.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    return dependencies;
}

}  // namespace velora
