/*
 * Turns a language, precision and placement into a pack folder on disk, and fetches whatever is
 * missing from it. Two routes lead to the network: whole packs and encoder bundles go through
 * ModelHub, while single files go through one plain GET helper that writes them in one step. What
 * is already on disk decides what happens, mostly by a bare existence test, so a file must not
 * appear under its final name half written. ensureModels comes first, since the folder it returns
 * is the languageRoot that ensureVoice reads from and fetches into. Extras that some paths can do
 * without are fetched in wrappers that log a failure and carry on.
 */
#include "velora/tts/pockettts/Assets/PocketTtsResourceDownloader.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/RetryPolicy.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsLoader.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <exception>
#include <vector>

namespace velora::PocketTtsResourceDownloader {

namespace fs = std::filesystem;
namespace names = ModelNames::PocketTTS;

namespace {

// Serves both as the first part of the remote path and as a folder level in the local cache, so
// the two layouts stay parallel. Changing it also moves where cached packs are looked for.
constexpr std::string_view downloaderPackRoot = "v2.1";
constexpr std::string_view downloaderBosFile = "bos_before_voice.bin";

std::string downloaderText(std::string_view text) { return std::string(text); }

// An error while probing the path counts as "not there", so callers go on to fetch the file
// instead of failing here.
bool downloaderExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// A folder that already exists is not an error for create_directories, so callers may repeat this
// before each write.
void downloaderCreateFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw platform::FileError(error.value(), "create folder", folder);
}

std::string downloaderDescribe(const std::exception& error) { return error.what(); }

// The pack's repository path: "v2.1/<language>".
std::string downloaderPackPath(PocketTtsLanguage language) {
    return downloaderText(downloaderPackRoot) + "/" + downloaderText(language.rawValue());
}

// Fetches one file with a plain GET on the hub session and writes it in one
// step once the whole body arrived. Returns the byte count.
std::size_t downloaderFetchFile(std::string_view repositoryPath, const std::string& label, const fs::path& target,
                                const std::string& debugLabel) {
    // The address is the registry base, the mapped repository path, "/resolve/main/" and the
    // file's path inside the repository. repositoryPath therefore carries the "v2.1/<language>"
    // prefix for pack files and none for files at the repository root.
    const std::string address = ModelRegistry::baseURL() + "/" +
                                ModelRegistry::mapRepoPath(Repo(Repo::pocketTts).remotePath()) + "/resolve/main/" +
                                downloaderText(repositoryPath);
    const auto url = platform::net::URL::parse(address);
    if (!url) throw ModelRegistry::Error::invalidURL(address);
    logger().debug("Fetching " + debugLabel + " from " + url->absoluteString());
    auto [body, response] = HFClient::session().data(platform::net::URLRequest(url->absoluteString()));
    const int status = response.statusCode;
    // The status is judged before anything is written, so an error page never lands under the
    // target name, where later existence tests would take it for the real file. A status below 100
    // is reported as -1: 404 stays 404, while 0 becomes -1.
    if (status < 200 || status > 299) throw AssetDownloader::Error::invalidResponse(label, status < 100 ? -1 : status);
    platform::fs::atomicWrite(target, body);
    return body.size();
}

// Deletes the step model that belongs to the other precision: keeping fp16 removes
// flowlmStepV2File, and any other precision removes flowlmStepFile. A failed removal costs only
// disk space, so it is logged and the caller goes on.
void downloaderRemoveUnusedFlowlmVariant(const fs::path& pack, PocketTtsPrecision keeping) {
    const std::string_view name =
        keeping == PocketTtsPrecision::fp16 ? names::flowlmStepV2File : names::flowlmStepFile;
    const fs::path bundle = pack / name;
    if (!downloaderExists(bundle)) return;
    std::error_code error;
    fs::remove_all(bundle, error);
    if (error) {
        logger().warning("Failed to remove unused PocketTTS variant " + downloaderText(name) + ": " + error.message());
    } else {
        logger().info("Removed unused PocketTTS variant on disk: " + downloaderText(name));
    }
}

// Returns without touching the network when the file exists. A failed folder creation or fetch is
// thrown, and ensureModels turns that into a warning.
void downloaderEnsureBosBeforeVoice(PocketTtsLanguage language, const fs::path& pack) {
    const fs::path target = pack / names::constantsBinDir / downloaderBosFile;
    if (downloaderExists(target)) return;
    const std::string raw = downloaderText(language.rawValue());
    downloaderCreateFolder(target.parent_path());
    logger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack...");
    const std::string label = "bos_before_voice.bin (" + raw + ")";
    const auto bytes =
        downloaderFetchFile(downloaderPackPath(language) + "/constants_bin/bos_before_voice.bin", label, target, label);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

// Unlike the start embedding's backfill, this one handles its own failures. The whole body sits
// inside the try, so a missing remote file or a failed write ends as a debug line and ensureModels
// still returns the pack.
void downloaderEnsureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& pack) {
    const std::string raw = downloaderText(language.rawValue());
    try {
        const fs::path target = pack / names::constantsBinDir / names::speakerProjWeightFile;
        if (downloaderExists(target)) return;
        downloaderCreateFolder(target.parent_path());
        const std::string label = downloaderText(names::speakerProjWeightFile) + " (" + raw + ")";
        const auto bytes = downloaderFetchFile(downloaderPackPath(language) + "/" +
                                                   downloaderText(names::constantsBinDir) + "/" +
                                                   downloaderText(names::speakerProjWeightFile),
                                               label, target, label);
        logger().info("Backfilled speaker_proj_weight.bin for " + raw + " (" + std::to_string(bytes) + " bytes)");
    } catch (const std::exception& error) {
        logger().debug("No speaker_proj_weight.bin for " + raw + " (" + downloaderDescribe(error) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

// Works on the repository folder and not on a pack, because this matrix is stored once at the root
// and shared by the languages that use it.
void downloaderEnsureEncoderRecoverPinv(const fs::path& repository) {
    const fs::path target = repository / names::encoderRecoverPinvFile;
    if (downloaderExists(target)) return;
    downloaderCreateFolder(repository);
    logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const std::string label(names::encoderRecoverPinvFile);
    const auto bytes = downloaderFetchFile(names::encoderRecoverPinvFile, label, target, label);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

// The form ensureModels calls: a failure becomes a warning, because the pack can still be used for
// everything but the re-projection named in the message.
void downloaderTryEnsureEncoderRecoverPinv(const fs::path& repository) {
    try {
        downloaderEnsureEncoderRecoverPinv(repository);
    } catch (const std::exception& error) {
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + downloaderDescribe(error) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

// Tests names directly under the pack folder, for existence only. A bundle folder with files
// missing inside still counts as present, and an empty set gives true.
bool downloaderAllPresent(const fs::path& pack, const std::set<std::string>& required) {
    for (const auto& name : required) {
        if (!downloaderExists(pack / name)) return false;
    }
    return true;
}

// "a/b.txt" gives "b.txt", a path without a slash is returned whole, and one that ends in a slash
// gives an empty string.
std::string downloaderLastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return downloaderText(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// The shared cache root is asked for only when the caller gave no directory, so a caller with its
// own folder never triggers TtsCacheDirectory::ensure or its errors.
fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    const fs::path base = directory ? *directory : TtsCacheDirectory::ensure();
    return base / "Models" / Repo(Repo::pocketTts).folderName();
}

// Three tests run in turn: litter and packages by last component or by a package folder on the
// way, then the compiled bundle the file lies in, then the folder names. What passes them all is
// downloaded, so constants, voices and other loose files come along without being listed in
// `required`.
bool shouldSkipAsset(std::string_view path, const std::set<std::string>& required) {
    const std::string last = downloaderLastComponent(path);
    if (last == ".DS_Store" || last == "verify.wav" || last.ends_with(".mlpackage")) return true;
    if (path.find(".mlpackage/") != std::string_view::npos) return true;
    std::vector<std::string> pieces;
    // Splits on "/" and drops empty pieces, so "a//b" gives "a" and "b". With no slash left, find
    // returns npos and min turns it into path.size(); start then becomes size + 1, which ends the
    // loop.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& piece : pieces) {
        // The outermost compiled bundle decides for everything inside it. In
        // "v2.1/english/x.mlmodelc/weights/w.bin" the name looked up is "x.mlmodelc"; the break
        // keeps a bundle nested deeper from being checked against `required`, which lists
        // top-level names.
        if (piece.ends_with(".mlmodelc")) {
            if (!required.contains(piece)) return true;
            break;
        }
    }
    // Compares whole components, so "constants_bin", which the loader needs, is not caught by this
    // rule.
    for (const auto& piece : pieces) {
        if (piece == "constants") return true;
    }
    return false;
}

// Takes one of two paths: a pack with its required names in place is patched up and returned,
// otherwise the pack folder is downloaded. Both paths remove the other precision's step model, so
// switching precision does not leave two of them behind.
fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const DownloadProgressHandler& progressHandler) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path pack = repository / downloaderPackRoot / language.rawValue();
    const auto required = names::requiredModels(precision, placement);
    const std::string raw = downloaderText(language.rawValue());
    const std::string precisionLabel = downloaderText(precisionName(precision));
    // Only languages with 24 transformer layers get the projection files that voice cloning
    // re-projects with.
    const bool twentyFourLayers = language.transformerLayers() == 24;

    if (downloaderAllPresent(pack, required)) {
        logger().info("PocketTTS " + raw + " (" + precisionLabel + ") models found in cache");
        downloaderRemoveUnusedFlowlmVariant(pack, precision);
        // Caught here because the pack stays usable without this file: preset voices come from
        // stored snapshots, and only the prefill of a cloned voice needs it.
        try {
            downloaderEnsureBosBeforeVoice(language, pack);
        } catch (const std::exception& error) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " + downloaderDescribe(error) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        // The first file belongs to this pack and the second to the whole repository, hence the
        // different folders passed. Neither call throws for a failed fetch.
        if (twentyFourLayers) {
            downloaderEnsureSpeakerProjWeight(language, pack);
            downloaderTryEnsureEncoderRecoverPinv(repository);
        }
        return pack;
    }

    logger().info("Downloading PocketTTS " + raw + " (" + precisionLabel +
                  ") language pack from HuggingFace (" + downloaderPackPath(language) + ")...");
    // The destination is the repository folder and not `pack`: the hub keeps the repository's
    // relative paths below it, so the files end up in `pack`.
    ModelHub::download(Repo::pocketTts, downloaderPackPath(language), repository, DownloadConfig::defaultConfig(),
                       progressHandler, [&required](std::string_view path) { return shouldSkipAsset(path, required); });
    downloaderRemoveUnusedFlowlmVariant(pack, precision);
    // Checked after the download, since a state model placed there by hand satisfies it just as
    // well. Other placements never reach the throw.
    if (placement == PocketTtsModelPlacement::aneState && !downloaderExists(pack / names::pocketStateFile)) {
        throw PocketTTSError::modelNotFound(
            downloaderText(names::pocketStateFile) +
            " is required for the `.aneState` placement but is not published upstream. Install the "
            "multifunction state model converted in-house (prefill and generate sharing one state; "
            "pocket_flowlm_mf_state.mlmodelc) at " +
            (pack / names::pocketStateFile).string() + ".");
    }
    // The matrix lies at the repository root, outside the pack path just downloaded, so it needs
    // its own fetch.
    if (twentyFourLayers) downloaderTryEnsureEncoderRecoverPinv(repository);
    return pack;
}

// An existing bundle is returned on an existence test alone, without the completeness check that
// ensurePackMimiEncoder makes.
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path target = repository / names::mimiEncoderFile;
    if (downloaderExists(target)) {
        logger().info("Mimi encoder found in cache");
        return target;
    }
    downloaderCreateFolder(repository);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::download(Repo::pocketTts, downloaderText(names::mimiEncoderFile), repository,
                       DownloadConfig::defaultConfig());
    // The hub call can return without having produced the bundle, so the path is tested again
    // before it is handed out.
    if (!downloaderExists(target)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return target;
}

// Tries at most two downloads, checking the bundle after each. An empty result tells the caller to
// use the shared encoder with re-projection instead, so ordinary failures are logged and not
// thrown.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory) {
    const std::string raw = downloaderText(language.rawValue());
    try {
        const fs::path repository = repositoryFolder(directory);
        const std::string relative = downloaderPackPath(language) + "/" + downloaderText(names::mimiEncoderV3File);
        const fs::path target = repository / relative;
        // Asks for incomplete files instead of mere existence, so an interrupted download is
        // noticed. The path is relative because the check is made against the repository folder.
        const auto complete = [&] { return ModelCache::incompleteFiles(repository, {relative}).empty(); };
        if (complete()) return target;
        downloaderCreateFolder(repository);
        logger().info("Downloading per-language Mimi encoder for " + raw + " voice cloning...");
        const auto download = [&] {
            ModelHub::download(Repo::pocketTts, relative, repository, DownloadConfig::defaultConfig());
        };
        download();
        if (complete()) return target;
        logger().warning("Per-language Mimi encoder bundle for " + raw +
                         " is corrupt after resume; clearing and re-downloading once...");
        // The bundle is cleared so that the second attempt does not resume from the same damaged
        // files. A removal error is ignored, as the completeness check that follows decides
        // anyway.
        std::error_code ignored;
        fs::remove_all(target, ignored);
        download();
        if (complete()) return target;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw +
                         "; falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    } catch (const std::exception& error) {
        // A cancelled caller must not be sent on to the fallback encoder. The bare throw passes on
        // the original exception with its type intact.
        if (RetryPolicy::isCancellation(error)) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + raw + ": " + downloaderDescribe(error) +
                         ". Falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    }
}

// languageRoot is the pack folder that ensureModels returns. The voice is fetched only if its file
// is absent, and is then read from disk in both cases.
PocketTtsVoiceData ensureVoice(std::string_view name, PocketTtsLanguage language, const fs::path& languageRoot) {
    const std::string sanitized = PocketTtsConstantsLoader::sanitizedVoiceName(name);
    // The reduced name forms both the local file name and the remote path, so separators and dots
    // from the caller reach neither: "../alba" becomes "alba". A name with nothing left is refused
    // before any path is built.
    if (sanitized.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + downloaderText(name));
    const fs::path file = languageRoot / names::constantsBinDir / (sanitized + ".safetensors");
    if (!downloaderExists(file)) {
        const std::string raw = downloaderText(language.rawValue());
        const std::string repositoryPath = downloaderPackPath(language) + "/constants_bin/" + sanitized + ".safetensors";
        logger().info("Downloading voice '" + sanitized + "' for " + raw + " from HuggingFace (" + repositoryPath +
                      ")...");
        const std::string label = sanitized + " voice prompt (" + raw + ")";
        const auto bytes = downloaderFetchFile(repositoryPath, label, file, label);
        logger().info("Downloaded voice '" + sanitized + "' (" + std::to_string(bytes / 1024) + " KB)");
    }
    // Gets the original name, because the loader applies the same reduction itself and so arrives
    // at the file checked above.
    return PocketTtsConstantsLoader::loadVoice(name, languageRoot);
}

}  // namespace velora::PocketTtsResourceDownloader
