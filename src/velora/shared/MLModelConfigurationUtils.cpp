/*
 * Builds the default model configuration and works out the models folder. The environment is read
 * on every call and nothing is cached, and the disk is not checked for the folder. With
 * XDG_DATA_HOME set to /data the result is /data/Velora/Models.
 */
#include "velora/shared/MLModelConfigurationUtils.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velora::MLModelConfigurationUtils {

namespace {

std::filesystem::path homeDirectory() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    // The entry lives in storage owned by the C library, so the directory is copied into the
    // returned path right away.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

// The folder that stands for Application Support. A relative XDG_DATA_HOME is
// ignored, as the base-directory convention asks.
std::filesystem::path userDataDirectory() {
    // Testing the first character rejects an empty value along with relative ones.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return data;
    return homeDirectory() / ".local" / "share";
}

}  // namespace

coreml::MLModelConfiguration defaultConfiguration(coreml::MLComputeUnits computeUnits) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo) {
    auto directory = userDataDirectory() / "Velora" / "Models";
    if (repo) directory /= repo->folderName();
    return directory;
}

}  // namespace velora::MLModelConfigurationUtils
