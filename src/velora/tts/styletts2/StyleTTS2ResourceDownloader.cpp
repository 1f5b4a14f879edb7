/*
 * Fills cache folders with model files by testing for each needed path and starting a transfer
 * only when something is absent. The model functions pick a base folder first, the caller's or the
 * default root, and hand that base to ModelHub, while the presence test looks in the repository's
 * own subfolder. The lexicon is a single file and goes through AssetDownloader instead. Transfers
 * run inside one wrapper that turns standard exceptions into StyleTTS2Error. ensureBucket expects
 * the folder that ensureDefaultModels returned, because it walks back up from it to find the base.
 */
#include "velora/tts/styletts2/StyleTTS2ResourceDownloader.h"

#include "platform/error/FileError.h"
#include "platform/net/URL.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/tts/shared/TtsCacheDirectory.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kokoroFolderName = "kokoro";
constexpr std::string_view lexiconFileName = "us_lexicon_cache.json";
constexpr std::string_view kokoroRepository = "Corvane/kokoro-82m-coreml";

// Uses the error_code overload, so a path whose status cannot be read counts as absent and leads
// to a fetch instead of an exception.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Stops at the first missing name. An empty set gives true, which is why ensureBucket rejects an
// empty set by itself before counting.
bool allExist(const fs::path& folder, const ModelNameSet& names) {
    for (const auto& name : names) {
        if (!existsAt(folder / name)) return false;
    }
    return true;
}

// A folder that already exists is no error, so callers may run this on each call.
void createFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw platform::FileError(error.value(), "create folder", folder);
}

// Runs a hub transfer; its failure becomes downloadFailed(prefix + its text).
void wrapDownload(const std::string& prefix, const std::function<void()>& transfer) {
    try {
        transfer();
    } catch (const StyleTTS2Error&) {
        // Passed on as it is, so an error already in the engine's own type does not get a second
        // prefix. This handler has to stay ahead of the general one.
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(prefix + error.what());
    }
}

void fetchG2PInto(const fs::path& base, const DownloadProgressHandler& progressHandler) {
    // The test looks inside the "kokoro" subfolder, but the hub call below receives the base above
    // it.
    if (allExist(base / kokoroFolderName, ModelNames::G2P::requiredModels())) return;
    StyleTTS2ResourceDownloader::logger().info(
        "Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    wrapDownload("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, base, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler, std::nullopt);
    });
}

// The folder name's "/"-separated parts removed from the end of `folder`.
fs::path repositoryParent(const fs::path& folder) {
    const std::string name = Repo(Repo::styletts2).folderName();
    fs::path root = folder;
    if (!root.has_filename()) root = root.parent_path();  // a trailing separator
    // One part more than there are separators. The name "styletts2" has none, so one step turns
    // /cache/Models/styletts2 into /cache/Models; a name like "a/b" would need two steps.
    const auto parts = 1 + std::count(name.begin(), name.end(), '/');
    for (std::ptrdiff_t i = 0; i < parts; ++i) root = root.parent_path();
    return root;
}

}  // namespace

const AppLogger& StyleTTS2ResourceDownloader::logger() {
    // Built on first use, and C++ makes that initialisation safe when several threads arrive
    // together.
    static const AppLogger instance(AppLogger::defaultSubsystem(), "StyleTTS2ResourceDownloader");
    return instance;
}

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!existsAt(root)) createFolders(root);
    return root;
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const OptionalFolder& directory,
                                                          const DownloadProgressHandler& progressHandler) {
    // A caller's folder is taken as given and is not created here; only the default root is.
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const fs::path folder = base / Repo(Repo::styletts2).folderName();
    if (allExist(folder, ModelNames::StyleTTS2::requiredModels())) {
        logger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    wrapDownload("", [&] {
        ModelHub::download(Repo::styletts2, base, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt);
    });
    return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int t, const fs::path& folder) {
    const ModelNameSet names = ModelNames::StyleTTS2::bucketModels(t);
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(t);
    // The count serves the log line. A single missing bundle is enough to request the whole "t" +
    // size subset, for example "t128".
    std::size_t missing = 0;
    for (const auto& name : names) {
        if (!existsAt(folder / name)) ++missing;
    }
    if (missing == 0) return;
    const std::string size = std::to_string(t);
    logger().info("Fetching StyleTTS2 bucket T=" + size + " (" + std::to_string(missing) + " bundles)");
    wrapDownload("bucket T=" + size + " \u2014 ", [&] {
        // The hub needs the same base that ensureDefaultModels passed, not the repository folder
        // itself, hence the walk upwards.
        ModelHub::download(Repo::styletts2, repositoryParent(folder), "t" + size, {}, DownloadConfig::defaultConfig(),
                           nullptr, std::nullopt);
    });
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const OptionalFolder& directory,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    fetchG2PInto(base, progressHandler);
    // Without a custom folder the base already is the default root, so there is nothing more to
    // fill.
    if (!directory) return;
    // The G2P model loads from the default root only: without this a custom
    // base would leave the engine unable to initialise.
    const fs::path defaultRoot = defaultCacheRoot();
    std::error_code error;
    // Compares the folders themselves, so a link or another spelling of the default root counts as
    // the same place. If the comparison fails it gives false, and the second fetch still returns
    // early when the files are present.
    if (fs::equivalent(defaultRoot, base, error)) return;
    fetchG2PInto(defaultRoot, progressHandler);
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache() {
    const fs::path folder = defaultCacheRoot() / kokoroFolderName;
    // Made before the presence test and the transfer, so the target folder exists by the time the
    // file is written.
    createFolders(folder);
    const fs::path file = folder / lexiconFileName;
    if (existsAt(file)) return folder;
    const std::string name(lexiconFileName);
    const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(kokoroRepository) +
                                "/resolve/main/" + name;
    wrapDownload(name + ": ", [&] {
        // Parsed inside the wrapped transfer, so a standard exception for a bad address also
        // carries the file name as prefix.
        auto url = platform::net::URL::parse(address);
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        AssetDownloader::ensure(
            AssetDownloader::Descriptor{name, *url, file, true,
                                        AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())},
            HFClient::session(), logger());
    });
    return folder;
}

}  // namespace velora
