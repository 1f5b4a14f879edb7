/*
 * Makes sure a variant's model bundles are on disk and returns their folder. ensureModels() picks
 * the root, derives the folder from the repository and calls ModelHub only when the presence check
 * fails. The cache root is settled outside the try block, so its errors keep their own type while
 * those of the download are converted.
 */
#include "velora/tts/vantil/VantilResourceDownloader.h"

#include "platform/error/FileError.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/shared/TtsCacheDirectory.h"
#include "velora/tts/vantil/VantilError.h"

#include <exception>
#include <string>

namespace velora {

namespace fs = std::filesystem;

namespace {

// One absent name is enough to fail; a path that cannot be examined counts as absent.
bool vantilAllBundlesPresent(const fs::path& folder) {
    for (const auto& name : ModelNames::Vantil::requiredModels()) {
        std::error_code error;
        if (!fs::exists(folder / name, error)) return false;
    }
    return true;
}

Repo::Value vantilRepo(VantilVariant variant) {
    return variant == VantilVariant::micro ? Repo::vantilMicro : Repo::vantilNano;
}

}  // namespace

const AppLogger& VantilResourceDownloader::logger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "VantilResourceDownloader");
    return instance;
}

fs::path VantilResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    std::error_code error;
    // A failed check falls through to create_directories, whose own error code then decides. That
    // call also accepts a folder that another process has just made.
    if (fs::exists(root, error)) return root;
    fs::create_directories(root, error);
    if (error) throw platform::FileError(error.value(), "create folder", root);
    return root;
}

fs::path VantilResourceDownloader::ensureModels(VantilVariant variant, const std::optional<fs::path>& directory,
                                                const DownloadProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const auto repo = vantilRepo(variant);
    const fs::path folder = root / Repo(repo).folderName();
    const std::string name = VantilVariants::rawValue(variant);
    if (vantilAllBundlesPresent(folder)) {
        logger().info("Vantil " + name + " models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Vantil " + name + " CoreML models from HuggingFace\u2026");
    try {
        // Receives the root, not the variant's folder: the folder checked above and returned below
        // must be where the hub places this repository under that root.
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt);
    } catch (const std::exception& error) {
        throw VantilError::downloadFailed(error.what());
    }
    return folder;
}

}  // namespace velora
