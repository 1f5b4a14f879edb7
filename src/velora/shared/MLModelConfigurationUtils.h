// Defaults for loading models: the model configuration and the folder where
// downloaded models live ($XDG_DATA_HOME/Velora/Models, by default
// ~/.local/share/Velora/Models, standing for Application Support).
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/models/Repo.h"

#include <filesystem>
#include <optional>

namespace velora::MLModelConfigurationUtils {

// A new configuration with the given compute units and low-precision GPU accumulation on.
coreml::MLModelConfiguration defaultConfiguration(coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all);

// The user's data folder, then "Velora", then "Models", then the repository's
// folder name when one is given. The folder is not created.
std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo = std::nullopt);

}  // namespace velora::MLModelConfigurationUtils
