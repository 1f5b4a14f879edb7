// The two downloads of ModelHub: a whole repository's required files, one at
// a time, and one sub-folder of a repository, several files at once.
#include "velora/shared/download/ModelHub.h"

#include "platform/dispatch/BoundedTaskGroup.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/download/ConcurrentProgress.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/FileDownloader.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ProgressReporter.h"
#include "velora/shared/download/RepositoryFolderLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Both downloads hand this and fileMinBackoff to FileDownloader::download through fetchIntoPlace,
// so a change here affects repository and sub-folder downloads alike.
constexpr int fileAttempts = 4;
constexpr double fileMinBackoff = 1.0;
// The repository download passes 0.5 to its ProgressReporter, the same value at which
// loadCompiledModels starts its compile steps. Change the two together, or progress would jump or
// run back between fetching and compiling.
constexpr double repositoryDownloadWeight = 0.5;
constexpr double subfolderDownloadWeight = 1.0;

// Without a slash the whole text comes back, and a trailing slash gives an empty name: "a/b.json"
// yields "b.json", "a/" yields "".
std::string lastPathComponent(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The path of a hub file in a URL: every byte outside the characters a URL
// path may hold as they are is written as %XX.
std::string percentEncodedPath(std::string_view path) {
    // The slash is in the set, so folder separators survive. The percent sign is not, so a name
    // that already holds "%20" goes out as "%2520"; "?" and "#" are escaped too, since they would
    // end the path part of a URL.
    static constexpr std::string_view allowed = "!$&'()*+,-./:=@_~";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : path) {
        // Unsigned, so that a byte of 0x80 or above stays positive and the shift below gives an
        // index from 0 to 15; a signed char could index before the start of digits.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     allowed.find(c) != std::string_view::npos;
        if (plain) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // High half first, then the low half: a space, 0x20, becomes "%20", and a two-byte
            // UTF-8 character such as 0xC3 0xA9 becomes "%C3%A9".
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0F]);
        }
    }
    return encoded;
}

// A negative size counts as 0, so adding it cannot make a byte total shrink.
std::int64_t sizeOrZero(const RemoteFile& file) { return file.size > 0 ? file.size : 0; }

// Sizes of 100, -1 and 50 give 150. saturatingAdd stands in for a plain +, whose signed overflow
// would be undefined.
std::int64_t totalBytesOf(const std::vector<RemoteFile>& files) {
    std::int64_t total = 0;
    for (const auto& file : files) total = saturatingAdd(total, sizeOrZero(file));
    return total;
}

// The error_code overload does not throw for a failed lookup but answers false, so a path that
// cannot be queried is treated as absent and the caller goes on to create it.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Creating an empty file is the whole download of a zero-byte file; a failure
// would leave a required file missing, so it is an error, not a success.
void createEmptyFile(const fs::path& destination) {
    // Opening for output is enough to create the file, or to cut an existing one to zero bytes;
    // the stream closes when the function ends.
    std::ofstream file(destination, std::ios::binary);
    // The C++ standard does not promise that a failed stream open sets errno, so EIO fills in for
    // 0 and the error does not carry a success code.
    if (!file) throw platform::FileError(errno ? errno : EIO, "create", destination);
}

// One listed file fetched through the resumable downloader into place.
void fetchIntoPlace(Repo repo, const RemoteFile& file, const std::string& revision, const fs::path& destination,
                    const ByteProgressHandler& onProgress, const DownloadConfig& config,
                    const std::optional<platform::net::URLSessionConfiguration>& configuration) {
    auto encoded = percentEncodedPath(file.path);
    // Only the URL gets the encoded path; the downloader below is given the plain file.path.
    auto url = ModelRegistry::resolveModel(repo.remotePath(), encoded.empty() ? file.path : encoded, revision);
    platform::net::URLRequest request(url.absoluteString(), config.timeout);
    HFClient::authorize(request);
    // The bytes go to a ".partial" neighbour such as "vocab.json.partial", because both downloads
    // take the mere presence of the final name as done. Written straight to the destination, a
    // half-fetched file would be skipped on the next run. When this call throws, the move below is
    // not reached and the final name stays absent.
    auto partial = FileDownloader::download(request, file.path, file.size, fs::path(destination.string() + ".partial"),
                                            onProgress, fileAttempts, fileMinBackoff, config, configuration);
    // Both callers come here only after finding nothing at the destination, so this covers an
    // entry that turned up during the transfer. remove_all also clears a folder; its error is
    // dropped and the move still runs.
    if (existsAt(destination)) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
    }
    platform::fs::moveItem(partial, destination);
}

// A destination that is already in place makes any partial download of it
// stale; left behind, it would mark the model incomplete at every later check.
void removeStalePartial(const fs::path& destination) {
    // fs::remove does not count an absent file as an error, so the usual case of no leftovers
    // passes quietly. The ".partial.etag" companion goes with the bytes it belongs to.
    std::error_code ignored;
    fs::remove(destination.string() + ".partial", ignored);
    fs::remove(destination.string() + ".partial.etag", ignored);
}

// Null tells the caller to use the shared HFClient session. Otherwise the caller owns the session
// and must keep the pointer for as long as it uses the reference taken from it.
std::unique_ptr<platform::net::URLSession> ownSession(
    const std::optional<platform::net::URLSessionConfiguration>& configuration) {
    if (!configuration) return nullptr;
    return std::make_unique<platform::net::URLSession>(*configuration);
}

// Required plain files (not model bundles) that a sub-path listing did not
// find; they may sit at the repository root.
std::set<std::string> missingPlainNames(const std::set<std::string>& required, const std::vector<RemoteFile>& files) {
    std::set<std::string> found;
    // Only last components are compared, so a listed "v3/vocab.json" satisfies a required
    // "vocab.json", whichever folder it lies in.
    for (const auto& file : files) found.insert(lastPathComponent(file.path));
    std::set<std::string> missing;
    for (const auto& name : required) {
        if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
        if (!found.count(lastPathComponent(name))) missing.insert(name);
    }
    return missing;
}

}  // namespace

// ---------------------------------------------------------------------------
// A whole repository

void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler,
                        const std::optional<platform::net::URLSessionConfiguration>& configuration) {
    const auto folderName = repo.folderName();
    // Checked before the lock, the listing and any change to the folder, so an offline call leaves
    // the cache as it was.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");
    logger().info("Downloading " + folderName + " from HuggingFace...");

    // Must stay in scope for the whole function: session may refer to this object, and fetch is
    // built from session.
    auto madeSession = ownSession(configuration);
    auto& session = madeSession ? *madeSession : HFClient::session();
    const auto repoFolder = to / folderName;
    // Held until the function returns or throws, so the listing, the clean-up, the transfers and
    // the final check form one step for others that take this lock.
    RepositoryFolderLock lock(repoFolder);
    const auto revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    auto required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const auto subPath = repo.subPath();
    std::vector<std::string> patterns;
    // With the sub-path "v3", "vocab.json" becomes "v3/vocab.json/". Plain files get the closing
    // slash too, so a pattern does not tell a file from a folder.
    for (const auto& name : required) patterns.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");

    ProgressReporter reporter(progressHandler, repositoryDownloadWeight);
    if (progressHandler) reporter.reportListing();

    auto fetch = HFTreeLister::fetch(session);
    // The listing comes before adoptLegacyCache and prepareForDownload, the two steps that may
    // delete cached files. If the hub cannot be reached, the error leaves here with the cache
    // still whole.
    auto files = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""),
                                        repoIncludeRule(subPath, patterns), fetch);
    // Only a repository with a sub-path needs the second listing; otherwise the first one already
    // started at the root.
    if (subPath) {
        auto missingPlain = missingPlainNames(required, files);
        if (!missingPlain.empty()) {
            auto rootFiles = HFTreeLister::listTree(
                repo.remotePath(), revision, "",
                [&missingPlain](std::string_view path, bool isFolder) {
                    // Folders are refused, so a folder that shares its name with a wanted file
                    // adds nothing.
                    return !isFolder && missingPlain.count(lastPathComponent(path)) > 0;
                },
                fetch);
            // Root files lack the sub-path prefix, so relativePath leaves them alone and they land
            // beside the others: with the sub-path "v3", "v3/a.json" and "b.json" become "a.json"
            // and "b.json" in repoFolder.
            files.insert(files.end(), rootFiles.begin(), rootFiles.end());
        }
    }
    // Must run before prepareForDownload, which for a pinned revision empties a folder that has no
    // marker. Adoption keeps the files that match the listing and writes the marker, so the next
    // step finds the folder valid.
    ModelCache::adoptLegacyCache(
        repoFolder, revision, filesForLegacyAdoption(files, repoFolder, repo, revision, subPath, true, fetch), subPath);
    ModelCache::prepareForDownload(repoFolder, revision);

    // The adoption check may see more of the hub than the listing; only listed files are fetched.
    const auto& downloadList = files;
    const int count = static_cast<int>(downloadList.size());
    logger().info("Found " + std::to_string(count) + " files to download");
    // Files already on disk are part of this total, which is why the loop adds their sizes when it
    // skips them.
    const auto totalBytes = totalBytesOf(downloadList);
    std::int64_t completedBytes = 0;

    for (int index = 0; index < count; ++index) {
        // Cancellation is checked between files; those already moved into place stay and are
        // skipped by the next run.
        platform::dispatch::CancellationToken::current().throwIfCancelled();
        const auto& file = downloadList[static_cast<std::size_t>(index)];
        const auto destination = repoFolder / ModelCache::relativePath(file.path, subPath);
        ByteProgressHandler onProgress;
        if (progressHandler) onProgress = reporter.liveBytesCallback(completedBytes, totalBytes, index, count);

        // Presence alone decides here; neither size nor content is compared.
        if (existsAt(destination)) {
            removeStalePartial(destination);
            // With files of 100 and 300 bytes and the first one cached, the second starts at 100
            // of 400 instead of 0.
            completedBytes = saturatingAdd(completedBytes, sizeOrZero(file));
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path());
        if (file.size == 0) {
            createEmptyFile(destination);
            continue;
        }
        fetchIntoPlace(repo, file, revision, destination, onProgress, config, configuration);
        completedBytes = saturatingAdd(completedBytes, sizeOrZero(file));
        // Of 23 fetched files, numbers 10, 20 and 23 write a line. Skipped and empty files leave
        // the loop body earlier, so they write none even at those positions.
        if ((index + 1) % 10 == 0 || index + 1 == count) {
            logger().info("Downloaded " + std::to_string(index + 1) + "/" + std::to_string(count) + " files");
        }
        if (progressHandler) reporter.reportDownload(index + 1, count, completedBytes, totalBytes);
    }

    // Catches a required name that the hub did not list, which the loop could not notice. It looks
    // at existence only, and the sort makes the same gaps report the same first name.
    auto missing = ModelCache::missingModels(repoFolder, required);
    std::sort(missing.begin(), missing.end());
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + folderName);
}

// ---------------------------------------------------------------------------
// One sub-folder, several files at once

void ModelHub::download(Repo repo, const std::string& subdirectory, const fs::path& to,
                        const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                        const std::function<bool(std::string_view path)>& shouldSkip,
                        const std::optional<platform::net::URLSessionConfiguration>& configuration) {
    const auto folderName = repo.folderName();
    if (HFClient::offlineMode()) {
        throw DownloadError::networkDisabled("download(" + folderName + "/" + subdirectory + ")");
    }
    auto madeSession = ownSession(configuration);
    auto& session = madeSession ? *madeSession : HFClient::session();
    // `to` stands for the repository's folder: its lock, not the sub-folder's,
    // keeps a purge of the whole repository out while files land here.
    RepositoryFolderLock lock(to);
    ProgressReporter reporter(progressHandler, subfolderDownloadWeight);
    if (progressHandler) reporter.reportListing();

    const auto revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    // This sub-folder, not `to`, is what adoptLegacyCache and prepareForDownload work on, so the
    // marker check here cannot empty neighbouring folders under `to`.
    const auto root = to / subdirectory;
    auto fetch = HFTreeLister::fetch(session);
    auto files = HFTreeLister::listTree(
        repo.remotePath(), revision, subdirectory,
        [&shouldSkip](std::string_view path, bool) { return !(shouldSkip && shouldSkip(path)); }, fetch);
    ModelCache::adoptLegacyCache(
        root, revision, filesForLegacyAdoption(files, root, repo, revision, subdirectory, false, fetch), subdirectory);
    ModelCache::prepareForDownload(root, revision);

    const auto& downloadList = files;
    const int count = static_cast<int>(downloadList.size());
    logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    const auto totalBytes = totalBytesOf(downloadList);
    if (progressHandler) {
        // With nothing to fetch no task will run to move the progress, so an empty list is
        // reported as finished at once.
        progressHandler(DownloadProgress(count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)));
    }

    ConcurrentProgress progress(reporter, totalBytes, count);
    // Atomic because several file tasks may raise it at the same time.
    std::atomic<int> finished{0};
    auto fileTask = [&](int index) {
        const auto& file = downloadList[static_cast<std::size_t>(index)];
        // Joined to `to` without stripping the sub-folder, since listed paths already carry it:
        // for "voices", the file "voices/a.bin" lands in to/voices/a.bin.
        const auto destination = to / file.path;
        ByteProgressHandler onProgress;
        if (file.size > 0) onProgress = progress.liveBytesCallback(index);
        const bool present = existsAt(destination);
        if (present) removeStalePartial(destination);
        if (!present) {
            std::error_code error;
            // Two files of one folder may get here together; create_directories does not treat an
            // existing folder as an error, so the slower task simply carries on.
            fs::create_directories(destination.parent_path(), error);
            if (error) throw platform::FileError(error.value(), "create folder", destination.parent_path());
            if (file.size == 0) {
                createEmptyFile(destination);
            } else {
                fetchIntoPlace(repo, file, revision, destination, onProgress, config, configuration);
            }
        }
        // Files that were already present are counted too, because totalBytes and count include
        // them.
        progress.fileCompleted(index, file.size);
        // The increment hands back its own result in one step, so exactly one task can see done
        // equal to count. Reading finished again afterwards could return another task's number.
        int done = ++finished;
        if (!present && (done % 5 == 0 || done == count)) {
            logger().info("Downloaded " + std::to_string(done) + "/" + std::to_string(count) + " " + subdirectory +
                          " files");
        }
    };

    if (count > 0) {
        // Never more slots than files and at least one: a setting of 8 with 3 files gives 3, a
        // setting of 0 gives 1. The count check above matters, as std::clamp is undefined when its
        // upper bound is below its lower one.
        const int window = std::clamp(config.maxConcurrentFiles, 1, count);
        platform::dispatch::BoundedTaskGroup group(static_cast<std::size_t>(window),
                                                   platform::dispatch::CancellationToken::current());
        for (int index = 0; index < count; ++index) {
            // The index is copied because the loop variable moves on before the task runs;
            // fileTask is shared by reference.
            group.add([&fileTask, index](const platform::dispatch::CancellationToken&) { fileTask(index); });
        }
        // Has to finish before the function goes on, since the tasks use fileTask, progress,
        // finished and downloadList, all locals of this call.
        group.wait();
    }
    logger().info("Downloaded " + subdirectory + " from " + folderName);
}

}  // namespace velora
