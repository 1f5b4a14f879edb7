/*
 * Brings model bundles, voice packs and text front-end files to disk on demand and hands back the
 * folder or file to load. Most paths work alike: derive the location below the models root or a
 * repository folder, accept what already exists there, and fetch the rest from the hub. Since
 * existence is mostly the only test, the small files fetched here are written in one step, so that
 * a partial file is not mistaken for a cached one. Required assets report failure by throwing,
 * while optional ones log it and return nullopt. The Mandarin g2pW step needs ensureModels to have
 * run before it, as the model bundle comes with that download.
 */
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/tts/rorudivur/Assets/RorudiVurModelCacheMigrationCoordinator.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseMecabDictionary.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velora {

namespace fs = std::filesystem;
namespace constants = RorudiVurConstants;

namespace {

constexpr std::string_view lexiconFolderName = "kokoro";
constexpr std::string_view englishLexiconFile = "us_lexicon_cache.json";
constexpr std::string_view englishVoiceRepository = "Corvane/kokoro-82m-coreml/ANE";
// The exact size a ".bin" voice pack must have, and the only test its body gets. 522240 bytes are
// 510 KB in the log line.
constexpr std::size_t voicePackBytes = 522240;

// A front-end file: its name in the cache folder and in the repository.
struct AssetPair {
    std::string_view local;
    std::string_view remote;
};

constexpr std::array<AssetPair, 2> pinyinFiles = {{
    {constants::g2pPinyinPhrasesFile, constants::g2pPinyinPhrasesRemoteFile},
    {constants::g2pPinyinSingleFile, constants::g2pPinyinSingleRemoteFile},
}};
// Usable only as a full set: ensureMandarinJiebaHmm gives up at the first file it cannot fetch,
// though files already written stay cached for the next call.
constexpr std::array<AssetPair, 3> jiebaFiles = {{
    {constants::jiebaHmmStartFile, constants::jiebaHmmStartRemoteFile},
    {constants::jiebaHmmTransFile, constants::jiebaHmmTransRemoteFile},
    {constants::jiebaHmmEmitFile, constants::jiebaHmmEmitRemoteFile},
}};
constexpr std::array<AssetPair, 2> g2pwFiles = {{
    {constants::g2pwVocabFile, constants::g2pwVocabRemoteFile},
    {constants::g2pwPolyphonicCharsFile, constants::g2pwPolyphonicCharsRemoteFile},
}};

// Makes a string_view usable in the string concatenations below.
std::string str(std::string_view text) { return std::string(text); }

// A path that cannot be examined counts as absent and so leads to a fetch, not to an exception
// from the test itself.
bool resourceDownloaderExistsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Creates missing parent folders as well, and a folder that already exists is no error, so
// repeated calls are harmless.
void createFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw platform::FileError(error.value(), "create folder", folder);
}

void createFolderIfMissing(const fs::path& folder) {
    if (!resourceDownloaderExistsAt(folder)) createFolder(folder);
}

// An exception_ptr gives no direct access to its exception, so it is thrown again and caught by
// type. The pointer must not be null; callers pass std::current_exception() from inside a handler,
// where it is set.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// The form a rejected Japanese file's error is reported in: the case and
// its text for the engine's own load errors, the plain text for others.
std::string debugDescription(const std::exception& error) {
    // The pointer form of dynamic_cast yields null for a foreign exception type, which then falls
    // through to the plain text.
    if (const auto* own = dynamic_cast<const RorudiVurError*>(&error);
        own && own->kind() == RorudiVurError::Kind::modelNotLoaded) {
        return "modelNotLoaded(\"" + own->text() + "\")";
    }
    return error.what();
}

// A folder given by the caller is taken as the root itself; the models subdirectory is added only
// to the default cache location. Passing an already resolved root in again therefore returns it
// unchanged, which ensureModels relies on.
fs::path modelsRoot(const RorudiVurResourceDownloader::OptionalFolder& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / RorudiVurResourceDownloader::modelsSubdirectory;
}

// <base>/<repository after overrides>/resolve/main/<path>; the revision is always "main".
platform::net::URL directFileURL(std::string_view repository, std::string_view remotePath) {
    const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repository) +
                              "/resolve/main/" + str(remotePath);
    auto url = platform::net::URL::parse(text);
    // A base address or repository override that does not form a URL is reported here with its
    // full text, before any request is made.
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    return *url;
}

// One unauthenticated GET on the hub session; the body of a 2xx answer.
std::string fetchBody(const platform::net::URL& url, const std::string& description) {
    RorudiVurResourceDownloader::logger().debug("Fetching " + description + " from " + url.absoluteString());
    auto [body, response] = HFClient::session().data(platform::net::URLRequest(url.absoluteString()));
    const int status = response.statusCode;
    if (status < 200 || status > 299) {
        // Values below 100 are not HTTP statuses and are reported as -1: a 404 stays 404, while a
        // 0 becomes -1.
        throw AssetDownloader::Error::invalidResponse(description, status < 100 ? -1 : status);
    }
    // The name is a structured binding, which a plain return would copy; the explicit move avoids
    // duplicating the whole body.
    return std::move(body);
}

// Fetches one front-end file of the Kokoro repository and writes it in one
// step, only after the whole body arrived: a failure leaves the disk as it was.
void fetchInto(std::string_view remotePath, const std::string& description, const fs::path& file) {
    const std::string body = fetchBody(directFileURL(constants::g2pRemoteRepo, remotePath), description);
    platform::fs::atomicWrite(file, body);
    RorudiVurResourceDownloader::logger().info("Cached " + file.filename().string() + " (" +
                                               std::to_string(body.size() / 1024) + " KB)");
}

// Any repository other than the two named here gets the default set.
const ModelNameSet& requiredNames(Repo repo) {
    switch (repo) {
        case Repo::rorudiVurZh: return ModelNames::RorudiVur::requiredModelsZh();
        case Repo::rorudiVurJa: return ModelNames::RorudiVur::requiredModelsJa();
        default: return ModelNames::RorudiVur::requiredModels();
    }
}

// Tests the listed names only and does not look inside a folder; bundleComplete does that for a
// single bundle. An empty set counts as present.
bool allExist(const fs::path& folder, const ModelNameSet& names) {
    for (const auto& name : names) {
        if (!resourceDownloaderExistsAt(folder / name)) return false;
    }
    return true;
}

// A bundle's folder can exist while some of its files are still missing after a cut-off download,
// so each expected file is looked up.
bool bundleComplete(const fs::path& bundle) {
    for (auto file : RorudiVurResourceDownloader::compiledBundleFiles) {
        if (!resourceDownloaderExistsAt(bundle / file)) return false;
    }
    return true;
}

// Letters, numbers (of any script) and "_", in order; nothing else survives.
std::string cleanVoiceId(std::string_view voice) {
    // The result becomes part of a file path and a URL, so dropping "/" and "." keeps a voice name
    // from reaching into other folders: "../af_heart" becomes "af_heart". Text is examined by
    // grapheme cluster, so a letter and its combining marks are kept or dropped together. A name
    // such as "!!" leaves an empty string, which ensureVoicePack rejects.
    std::string cleaned;
    for (const auto& character : platform::text::graphemeClusters(voice)) {
        if (character == "_" || platform::text::isLetterCharacter(character) ||
            platform::text::isNumberCharacter(character)) {
            cleaned += character;
        }
    }
    return cleaned;
}

// The voice pack's ".bin" body when the hub serves one of the right length.
std::optional<std::string> fetchBinaryVoicePack(Repo repo, const std::string& relativePath,
                                                const std::string& cleaned) {
    try {
        const auto subPath = repo.subPath();
        // The on-disk path has no repository subfolder, so it is added for the request: subfolder
        // "X" and "voices/a.bin" give "X/voices/a.bin".
        const std::string remote = subPath ? *subPath + "/" + relativePath : relativePath;
        std::string body = fetchBody(directFileURL(repo.remotePath(), remote), cleaned + " voice pack");
        // A successful answer of another length, such as a page of text, is not accepted and ends
        // in nullopt like a failed request.
        if (body.size() == voicePackBytes) return body;
    } catch (const std::exception&) {
        // Any failure of the ".bin" form leads to the JSON form or to voiceNotFound.
    }
    return std::nullopt;
}

// Finds or fetches one lexicon file, which has the same name on disk and at the root of the
// repository. Errors of the folder, the URL and the transfer all leave by exception;
// ensureLexiconCache passes them on, while ensureEnglishLexicon turns them into nullopt.
fs::path lexiconFile(std::string_view name, const RorudiVurResourceDownloader::OptionalFolder& directory) {
    const fs::path folder = modelsRoot(directory) / lexiconFolderName;
    createFolder(folder);
    const fs::path file = folder / name;
    if (resourceDownloaderExistsAt(file)) return file;
    const auto url = directFileURL(constants::g2pRemoteRepo, name);
    AssetDownloader::ensure(
        AssetDownloader::Descriptor{str(name), url, file, true,
                                    AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())},
        HFClient::session(), RorudiVurResourceDownloader::logger());
    return file;
}

// The function and the mutex that guards it live together. It starts with the default remover, so
// removal works without any earlier call to setItemRemover.
struct ItemRemoverSlot {
    std::mutex mutex;
    RorudiVurResourceDownloader::ItemRemover remover = RorudiVurResourceDownloader::defaultItemRemover();
};

// Built on first use, and the language makes that initialisation thread-safe.
ItemRemoverSlot& itemRemoverSlot() {
    static ItemRemoverSlot slot;
    return slot;
}

// Returns a copy, so the lock is released before the remover runs. A slow remover does not block
// others, and one that calls setItemRemover does not deadlock.
RorudiVurResourceDownloader::ItemRemover currentItemRemover() {
    std::lock_guard guard(itemRemoverSlot().mutex);
    return itemRemoverSlot().remover;
}

}  // namespace

const AppLogger& RorudiVurResourceDownloader::logger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "RorudiVurResourceDownloader");
    return instance;
}

// An empty function restores the default, so the slot always holds something callable and its user
// needs no check. A removal already under way keeps the copy it took.
void RorudiVurResourceDownloader::setItemRemover(ItemRemover remover) {
    std::lock_guard guard(itemRemoverSlot().mutex);
    itemRemoverSlot().remover = remover ? std::move(remover) : defaultItemRemover();
}

// Handles files and whole folders alike; an item that is already gone counts as removed, and only
// a failed deletion throws.
RorudiVurResourceDownloader::ItemRemover RorudiVurResourceDownloader::defaultItemRemover() {
    return [](const fs::path& item) {
        std::error_code error;
        fs::remove_all(item, error);
        if (error) throw platform::FileError(error.value(), "remove", item);
    };
}

fs::path RorudiVurResourceDownloader::repositoryDirectory(RorudiVurVariant variant, const OptionalFolder& directory) {
    return modelsRoot(directory) / variant.repo().folderName();
}

fs::path RorudiVurResourceDownloader::ensureModels(RorudiVurVariant variant, const OptionalFolder& directory,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    // The resolved root is passed on, not the caller's optional value, so both paths are sure to
    // share the same root.
    const fs::path folder = repositoryDirectory(variant, root);
    const Repo repo = variant.repo();
    // Must precede the existence test below, which looks at names only and would accept an
    // outdated bundle. The repair may itself have downloaded the repository, and the test then
    // sees the result. Its errors are thrown on to the caller.
    RorudiVurModelCacheMigrationCoordinator::shared().repairIfNeeded(repo, root, folder, progressHandler);
    const std::string name(variant.rawValue());
    if (allExist(folder, requiredNames(repo))) {
        logger().info("Vessley Kokoro models (" + name + ") found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Vessley Kokoro models (" + name + ") from HuggingFace...");
    ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt);
    return folder;
}

// Tries three sources in order: the file on disk, the hub's ".bin" form and, for one repository
// only, a JSON form converted here. Whichever source serves it, the pack ends up at the same path.
// When no remote form works the error is voiceNotFound, which carries the name as the caller wrote
// it and the variant's known voices.
fs::path RorudiVurResourceDownloader::ensureVoicePack(std::string_view voice, const fs::path& repoDirectory,
                                                      RorudiVurVariant variant) {
    const std::string cleaned = cleanVoiceId(voice);
    if (cleaned.empty()) throw RorudiVurError::downloadFailed("Invalid voice name: " + str(voice));
    const std::string fileName = cleaned + ".bin";
    // The same relative path serves the disk and the request. Voice "af_heart" becomes
    // "voices/af_heart.bin" for a variant with the subfolder and "af_heart.bin" otherwise.
    const std::string relativePath = variant.useVoicesSubdir() ? "voices/" + fileName : fileName;
    const fs::path file = repoDirectory / relativePath;
    if (resourceDownloaderExistsAt(file)) return file;

    createFolderIfMissing(file.parent_path());
    logger().info("Downloading voice pack '" + cleaned + "' (" + str(variant.rawValue()) + ") from HuggingFace...");
    const Repo repo = variant.repo();
    if (auto body = fetchBinaryVoicePack(repo, relativePath, cleaned)) {
        platform::fs::atomicWrite(file, *body);
        logger().info("Downloaded voice pack '" + cleaned + "' (" + std::to_string(body->size() / 1024) + " KB)");
        return file;
    }

    const auto notFound = [&] { return RorudiVurError::voiceNotFound(str(voice), variant, variant.knownVoices()); };
    // Only this repository has the JSON fallback, so for others a failed ".bin" fetch is final.
    if (repo.rawValue() != englishVoiceRepository) throw notFound();
    const std::string jsonPath = "voices/" + cleaned + ".json";
    std::string json;
    std::vector<std::byte> packBytes;
    // Fetching and converting share one try, so a missing and a malformed JSON file both end as
    // voiceNotFound. The write comes after it on purpose: a disk error then reaches the caller as
    // itself and is not reported as an unknown voice.
    try {
        json = fetchBody(directFileURL(repo.remotePath(), jsonPath), cleaned + " voice pack (json)");
        packBytes = RorudiVurVoicePack::loadFromJSON(std::string_view(json)).binaryData();
    } catch (const std::exception&) {
        throw notFound();
    }
    // Stored under the ".bin" name, so the next call returns at the existence test and does not
    // convert again.
    platform::fs::atomicWrite(file, packBytes);
    logger().info("Converted voice pack '" + cleaned + "' from " + jsonPath + " (" + std::to_string(json.size() / 1024) +
                  " KB \u2192 " + std::to_string(packBytes.size() / 1024) + " KB)");
    return file;
}

void RorudiVurResourceDownloader::ensureG2PAssets(const OptionalFolder& directory,
                                                  const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    // One missing name is enough to request the whole set. The test relies on the download placing
    // its files in this folder below the root; if the two disagreed, each call would download
    // again.
    if (allExist(root / lexiconFolderName, ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt);
}

void RorudiVurResourceDownloader::ensureMultilingualG2PAssets(const OptionalFolder& directory,
                                                              const DownloadProgressHandler& progressHandler) {
    const fs::path folder = modelsRoot(directory) / lexiconFolderName;
    for (const auto& bundle : ModelNames::MultilingualG2P::requiredModels()) {  // ascending
        // Each bundle is judged and fetched by itself, so a call after an interruption skips the
        // complete ones and resumes with the first that lacks a file.
        if (bundleComplete(folder / bundle)) continue;
        logger().info("Downloading " + bundle + " from HuggingFace...");
        ModelHub::download(Repo::kokoro, bundle, folder, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                           std::nullopt);
    }
}

fs::path RorudiVurResourceDownloader::ensureLexiconCache(std::string_view name, const OptionalFolder& directory) {
    return lexiconFile(name, directory);
}

RorudiVurResourceDownloader::OptionalFolder RorudiVurResourceDownloader::ensureEnglishLexicon(
    const OptionalFolder& directory) noexcept {
    try {
        // Callers get the folder that holds the lexicon, not the file. Working out the models root
        // happens inside the try as well, since a failure there must not leave a noexcept
        // function.
        return lexiconFile(englishLexiconFile, directory).parent_path();
    } catch (...) {
        logger().warning("English lexicon cache unavailable (" + describe(std::current_exception()) +
                         ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

// The pinyin tables are required, so a failed fetch throws, unlike in the two optional steps that
// follow. Files fetched before the failure stay, and a later call asks only for the missing ones.
fs::path RorudiVurResourceDownloader::ensureMandarinG2P(const fs::path& repoDirectory, const DownloadProgressHandler&) {
    const fs::path folder = repoDirectory / constants::g2pSubdir;
    createFolderIfMissing(folder);
    for (const auto& asset : pinyinFiles) {
        // The cache test uses the local name and the request the remote one, so both halves of a
        // table entry matter: a changed local name makes existing caches fetch the file again.
        const fs::path file = folder / asset.local;
        if (resourceDownloaderExistsAt(file)) continue;
        logger().info("Downloading Mandarin G2P asset '" + str(asset.remote) +
                      "' from Corvane/kokoro-82m-coreml/ANE-zh/assets/...");
        fetchInto(str(constants::g2pRemoteSubdir) + "/" + str(asset.remote), "Mandarin G2P asset " + str(asset.remote),
                  file);
    }
    return folder;
}

// The tables are optional: nullopt tells the caller to segment without the HMM. Creating the
// folder and each fetch have their own handlers, so the log names the step that failed.
RorudiVurResourceDownloader::OptionalFolder RorudiVurResourceDownloader::ensureMandarinJiebaHmm(
    const fs::path& repoDirectory) noexcept {
    const fs::path folder = repoDirectory / constants::g2pSubdir;
    try {
        createFolderIfMissing(folder);
    } catch (...) {
        logger().warning("Could not create jieba HMM cache dir: " + describe(std::current_exception()));
        return std::nullopt;
    }
    for (const auto& asset : jiebaFiles) {
        const fs::path file = folder / asset.local;
        if (resourceDownloaderExistsAt(file)) continue;
        try {
            logger().info("Downloading jieba HMM asset '" + str(asset.remote) +
                          "' from Corvane/kokoro-82m-coreml/ANE-zh/assets/...");
            fetchInto(str(constants::g2pRemoteSubdir) + "/" + str(asset.remote), "jieba HMM asset " + str(asset.remote),
                      file);
        } catch (...) {
            logger().warning("Jieba HMM asset '" + str(asset.remote) + "' unavailable (" +
                             describe(std::current_exception()) + "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

// Returns the folder only when both small files and the model bundle are there; anything less
// yields nullopt, and the log says that the dictionary alone is used.
RorudiVurResourceDownloader::OptionalFolder RorudiVurResourceDownloader::ensureMandarinG2pw(
    const fs::path& repoDirectory) noexcept {
    const fs::path folder = repoDirectory / constants::g2pwSubdir;
    try {
        createFolderIfMissing(folder);
    } catch (...) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + describe(std::current_exception()) +
                      ")");
        return std::nullopt;
    }
    for (const auto& asset : g2pwFiles) {
        const fs::path file = folder / asset.local;
        if (resourceDownloaderExistsAt(file)) continue;
        try {
            fetchInto(str(constants::g2pwRemoteSubdir) + "/" + str(asset.remote),
                      "Mandarin g2pW asset " + str(asset.remote), file);
        } catch (...) {
            logger().info("g2pW asset '" + str(asset.local) + "' unavailable (" + describe(std::current_exception()) +
                          ") \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    // Checked last, so the small files are already cached when the bundle is still missing. A
    // later call, made once ensureModels has brought the bundle, then succeeds without fetching
    // them again.
    const fs::path bundle = folder / constants::g2pwModelBundle;
    if (resourceDownloaderExistsAt(bundle)) return folder;
    // The bundle arrives with the Mandarin repository (ensureModels), not here.
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
}

// Existence is not enough for these files: each cached one is validated on each call, and a
// rejected one is removed and downloaded again. The other files are left alone, so a single
// damaged file costs a single download.
fs::path RorudiVurResourceDownloader::ensureJapaneseG2P(const fs::path& repoDirectory) {
    const fs::path folder = repoDirectory / constants::g2pSubdir;
    createFolderIfMissing(folder);
    for (auto name : constants::japaneseG2PFiles) {
        const fs::path file = folder / name;
        if (resourceDownloaderExistsAt(file)) {
            try {
                // A bad file is reported by an exception, so the continue is reached only for an
                // accepted one; a rejected file goes on to the removal and the fetch.
                JapaneseMecabDictionary::validateAsset(name, file);
                continue;
            } catch (const std::exception& error) {
                logger().warning("Cached Japanese G2P asset '" + str(name) + "' rejected (" + debugDescription(error) +
                                 "); re-downloading");
            }
            // A file that cannot be removed would be skipped by the fetch below
            // and handed on still invalid, so its removal error is thrown.
            currentItemRemover()(file);
        }
        logger().info("Downloading Japanese G2P asset '" + str(name) +
                      "' from Corvane/kokoro-82m-coreml/ANE-ja/assets/...");
        // These files have the same name on disk and in the repository, so no table of name pairs
        // is needed here.
        const auto url = directFileURL(constants::g2pRemoteRepo, str(constants::japaneseG2PRemoteSubdir) + "/" + str(name));
        AssetDownloader::ensure(
            AssetDownloader::Descriptor{"Japanese G2P asset " + str(name), url, file, true,
                                        AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())},
            HFClient::session(), logger());
    }
    return folder;
}

}  // namespace velora
