// Opens a compiled bundle folder: checks its files, reads metadata.json,
// parses model.mil and prepares the chosen function with its weights.
#pragma once

#include "platform/coreml/mil/LoadedFunction.h"
#include "platform/coreml/mil/ModelMetadata.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace coreml::mil {

struct LoadedBundle {
    std::filesystem::path path;
    ModelMetadata metadata;
    FunctionInfo functionInfo;                        // the chosen function's entry, named like the function
    std::shared_ptr<const LoadedFunction> function;
};

// Throws LoadError naming the file and the problem.
LoadedBundle loadBundle(const std::filesystem::path& bundle, const std::optional<std::string>& functionName);

// Checks a folder holding model.mil, metadata.json and weights/ the way a load
// would, for every function of the program, and returns its metadata. Throws LoadError.
ModelMetadata validateProgramFolder(const std::filesystem::path& folder);

}  // namespace coreml::mil
