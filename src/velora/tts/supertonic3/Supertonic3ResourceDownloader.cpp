/*
 * Looks for the needed files on disk and calls the model hub only when something is missing. Model
 * and voice lookups build their paths from the same base and repository folder, so a voice lands
 * beside the models when both are given the same directory. Exceptions from the hub become
 * downloadFailed, while file system errors raised outside the hub calls pass through unchanged.
 */
#include "velora/tts/supertonic3/Supertonic3ResourceDownloader.h"

#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/shared/TtsCacheDirectory.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"

#include <exception>
#include <string_view>

namespace velora::Supertonic3ResourceDownloader {

namespace {

constexpr std::string_view supertonic3RepoFolder = "supertonic-3";
constexpr std::string_view supertonic3VoiceFolder = "voice_styles";

// A directory given by the caller is used as it stands and not created here; only the default root
// is.
std::filesystem::path supertonic3Base(const std::optional<std::filesystem::path>& directory) {
    if (directory) return *directory;
    const std::filesystem::path root = TtsCacheDirectory::ensure() / "Models";
    if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
    return root;
}

// Tests existence, not content. One missing file makes the whole set count as absent, so an
// interrupted download leads to another hub call.
bool supertonic3AllPresent(const std::filesystem::path& folder, const std::optional<std::string>& veVariant) {
    // The view borrows veVariant's text, which outlives this call.
    const auto variant = veVariant ? std::optional<std::string_view>(*veVariant) : std::nullopt;
    for (const auto& file : ModelNames::Supertonic3::requiredFiles(variant)) {
        if (!std::filesystem::exists(folder / file)) return false;
    }
    return true;
}

}  // namespace

// Built on first use, which C++ makes thread-safe, and shared by all callers.
const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const DownloadProgressHandler& progressHandler) {
    const std::filesystem::path base = supertonic3Base(directory);
    const std::filesystem::path folder = base / supertonic3RepoFolder;
    if (supertonic3AllPresent(folder, veVariant)) {
        logger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    try {
        // The hub is given the base, not the repository folder, so the path returned below relies
        // on it placing the files under "supertonic-3".
        ModelHub::download(Repo::supertonic3, base, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed(error.what());
    }
    return folder;
}

std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler) {
    const std::filesystem::path folder = supertonic3Base(directory) / supertonic3RepoFolder;
    const std::string raw(rawValue(voice));
    // Relative to the repository folder, for example "voice_styles/M3.json". It serves both as the
    // local path and as the name matched in the download filter.
    const std::string repoPath = fileName(voice);
    const std::filesystem::path file = folder / repoPath;
    if (std::filesystem::exists(file)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    try {
        // Here the destination is the repository folder itself, because the paths already begin
        // with "voice_styles". The last argument returns true for files to skip, which leaves only
        // the requested voice.
        ModelHub::download(Repo::supertonic3, std::string(supertonic3VoiceFolder), folder,
                           DownloadConfig::defaultConfig(), progressHandler,
                           [&repoPath](std::string_view path) { return path != repoPath; });
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed("voice " + raw + ": " + error.what());
    }
    // The hub can finish without an error and still not deliver this file, for instance if the
    // filter matched nothing. The check sits outside the try block so its message is not wrapped a
    // second time.
    if (!std::filesystem::exists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

// Errors from reading the style file are not turned into downloadFailed; they reach the caller as
// load throws them.
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                     const DownloadProgressHandler& progressHandler) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace velora::Supertonic3ResourceDownloader
