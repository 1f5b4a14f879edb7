/*
 * Makes sure one variant's model files are on disk and returns their folder. The folder is checked
 * first, and a download runs only if a required file is absent, so a complete cache needs no
 * network.
 */
#include "velora/tts/luxtts/LuxTtsResourceDownloader.h"

#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <exception>

namespace velora::LuxTtsResourceDownloader {

namespace {

std::filesystem::path defaultCacheRoot() {
    const std::filesystem::path root = TtsCacheDirectory::ensure() / "Models";
    if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
    return root;
}

// Tests presence only, not content. One missing file is enough to start the download.
bool allFilesPresent(const std::filesystem::path& repoDirectory, const std::string& variant) {
    for (const auto& file : ModelNames::LuxTts::requiredFiles(variant)) {
        if (!std::filesystem::exists(repoDirectory / file)) return false;
    }
    return true;
}

}  // namespace

const AppLogger& logger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const DownloadProgressHandler& progressHandler) {
    // A given directory is used as it stands; only the default root is created here.
    const std::filesystem::path base = directory ? *directory : defaultCacheRoot();
    // The download below receives base, not this path, so the folder name must match the one the
    // hub creates under base.
    const std::filesystem::path repoDirectory = base / "luxtts";
    if (allFilesPresent(repoDirectory, variant)) {
        logger().info("LuxTTS assets found in cache at " + repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::luxtts, base, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (const std::exception& error) {
        // Callers see any standard exception from the download as downloadFailed, with its message
        // kept; file system errors from the checks above pass through unchanged.
        throw LuxTtsError::downloadFailed(error.what());
    }
    return repoDirectory;
}

}  // namespace velora::LuxTtsResourceDownloader
