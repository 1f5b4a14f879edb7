// Compiles a model package of our own layout (Manifest.json, Data/com.apple.CoreML/
// with model.mil, metadata.json and weights/) into a compiled ".mlmodelc" bundle.
#pragma once

#include <filesystem>

namespace coreml::mil {

// Validates the package as a load would, then writes "<stem>.mlmodelc" into
// `destinationFolder` through a staging folder and one rename (an older bundle of
// that name is replaced). Returns the bundle's path. Throws LoadError.
std::filesystem::path compilePackage(const std::filesystem::path& package, const std::filesystem::path& destinationFolder);

// Validates the package as a load would, then writes it into a bundle folder
// of its own, "<stem>-<random>.mlmodelc", newly created in `folder` (an
// existing folder is never taken over). Nothing is left behind on failure.
// Returns the bundle's path. Throws LoadError.
std::filesystem::path compilePackageToNewBundle(const std::filesystem::path& package, const std::filesystem::path& folder);

}  // namespace coreml::mil
