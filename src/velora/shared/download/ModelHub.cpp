/*
 * Chooses which repository files a download works on, and also does small fetches and cache
 * removal. repoIncludeRule joins includeFolder and includeFile into one callback for a tree
 * listing; the two have to agree, since a file can only be offered if the folders above it were
 * let through. filesForLegacyAdoption extends a finished listing with entries for what an older
 * cache folder already holds. Session, authorisation and the offline switch belong to HFClient, so
 * the only object kept here is the logger.
 */
#include "velora/shared/download/ModelHub.h"

#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/FileDownloader.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/RepositoryFolderLock.h"

#include <cstdlib>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Applies to the request built in fetchWithAuth; fetchFile passes no timeout on to FileDownloader.
constexpr double smallFetchTimeout = 1800;

// The suffix tests catch the bundle folder itself, whose path has no trailing slash; the searches
// catch whatever lies inside it at any depth. "v3/Encoder.mlmodelc" and
// "v3/Encoder.mlmodelc/model.mil" both count, "Encoder.mlmodelc.txt" does not.
bool isInBundle(std::string_view path) {
    return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
           path.find(".mlmodelc/") != std::string_view::npos || path.find(".mlpackage/") != std::string_view::npos;
}

// An empty list gives false, so callers that read "no patterns" as "no restriction" must test for
// emptiness themselves.
bool anyPattern(const std::vector<std::string>& patterns, const std::function<bool(const std::string&)>& test) {
    for (const auto& pattern : patterns) {
        if (test(pattern)) return true;
    }
    return false;
}

// A folder on the way to a pattern, or inside one.
bool folderMeetsPattern(std::string_view path, const std::vector<std::string>& patterns) {
    // The added slash keeps the match to whole components: folder "Enc" does not lead to
    // "Encoder.mlmodelc/", because "Enc/" is no prefix of it.
    std::string withSlash = std::string(path) + "/";
    return anyPattern(patterns, [&](const std::string& pattern) {
        return path.starts_with(pattern) || pattern.starts_with(withSlash);
    });
}

bool includeFolder(std::string_view path, const std::optional<std::string>& subPath,
                   const std::vector<std::string>& patterns) {
    std::string withSlash = std::string(path) + "/";
    if (!subPath) return patterns.empty() || folderMeetsPattern(path, patterns);
    // Bundles are settled before the subPath test below, which accepts any folder under subPath
    // and would let in models that no pattern names. With subPath "v3" and pattern
    // "v3/Encoder.mlmodelc/", "v3/Decoder.mlmodelc" is refused here, while "v3/extras" passes
    // below.
    if (isInBundle(path) && !patterns.empty()) {
        return anyPattern(patterns, [&](const std::string& pattern) {
            return withSlash.starts_with(pattern) || pattern.starts_with(withSlash);
        });
    }
    if (path == *subPath || path.starts_with(*subPath + "/")) return true;
    // Lets through folders above subPath: for pattern "a/b/X.mlmodelc/", folder "a" passes because
    // the pattern starts with "a/".
    return !patterns.empty() && folderMeetsPattern(path, patterns);
}

bool includeFile(std::string_view path, const std::optional<std::string>& subPath,
                 const std::vector<std::string>& patterns) {
    auto matchesPrefix = [&] {
        return anyPattern(patterns, [&](const std::string& pattern) { return path.starts_with(pattern); });
    };
    if (!subPath) {
        if (patterns.empty() || matchesPrefix()) return true;
        // A required single file: the pattern "vocab.json/" selects "vocab.json".
        std::string withSlash = std::string(path) + "/";
        if (anyPattern(patterns, [&](const std::string& pattern) { return pattern == withSlash; })) return true;
        return path.ends_with(".json") || path.ends_with(".txt");
    }
    // The slash keeps out siblings: "v3-old/config.json" does not pass for subPath "v3".
    if (!path.starts_with(*subPath + "/")) return false;
    if (patterns.empty() || matchesPrefix()) return true;
    // Must stand between the pattern match and the extension test. Files of required bundles are
    // already accepted by now, and without this line the "weights/weight.bin" of any other bundle
    // would be taken for its ending.
    if (isInBundle(path)) return false;
    return path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared statics

const AppLogger& ModelHub::logger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "DownloadUtils");
    return instance;
}

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }

void ModelHub::setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }

platform::net::URLSession& ModelHub::session() { return HFClient::session(); }

// ---------------------------------------------------------------------------
// Which files a download works on

HFTreeLister::IncludeRule ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                    const std::vector<std::string>& patterns) {
    // Both arguments are captured by value because the returned rule outlives this call.
    return [subPath, patterns](std::string_view path, bool isFolder) {
        return isFolder ? includeFolder(path, subPath, patterns) : includeFile(path, subPath, patterns);
    };
}

// Lists the tree again under subPath for what the cache holds, then, if allowed, the repository
// root for top-level names still unaccounted for, and merges the results behind the original
// entries.
std::vector<RemoteFile> ModelHub::filesForLegacyAdoption(const std::vector<RemoteFile>& files,
                                                         const fs::path& folder, Repo repo,
                                                         const std::string& revision,
                                                         const std::optional<std::string>& subPath,
                                                         bool includeRepoRootFiles,
                                                         const HFTreeLister::PageFetch& fetch) {
    auto contents = ModelCache::legacyCacheContents(folder, revision);
    if (!contents) return files;

    auto include = [&contents, &subPath](std::string_view path, bool isFolder) {
        auto relative = ModelCache::relativePath(path, subPath);
        std::string withSlash = relative + "/";
        for (const auto& bundle : contents->bundles) {
            // An empty bundle name matches every path. The last test opens the folders above a
            // nested bundle: for bundle "a/X.mlmodelc", folder "a" has to pass or the bundle would
            // not be reached.
            if (bundle.empty() || bundle == relative || relative.starts_with(bundle + "/") ||
                (isFolder && bundle.starts_with(withSlash))) {
                return true;
            }
        }
        if (contents->files.count(relative)) return true;
        if (!isFolder) return false;
        // A folder that is not itself a cached name still has to be opened when a cached file lies
        // somewhere beneath it.
        for (const auto& file : contents->files) {
            if (file.starts_with(withSlash)) return true;
        }
        return false;
    };
    auto legacy = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), include, fetch);

    std::set<std::string> listed;
    for (const auto& file : files) listed.insert(ModelCache::relativePath(file.path, subPath));
    for (const auto& file : legacy) listed.insert(ModelCache::relativePath(file.path, subPath));
    std::set<std::string> unlisted;
    for (const auto& file : contents->files) {
        // Names with a slash are left out because the root listing below enters no folder and
        // could not find them.
        if (file.find('/') == std::string::npos && !listed.count(file)) unlisted.insert(file);
    }
    // Without a subPath the listing above already started at the root, so a second one would add
    // nothing.
    if (includeRepoRootFiles && subPath && !unlisted.empty()) {
        auto rootFiles = HFTreeLister::listTree(
            repo.remotePath(), revision, "",
            [&unlisted](std::string_view path, bool isFolder) {
                return !isFolder && unlisted.count(std::string(path)) > 0;
            },
            fetch);
        legacy.insert(legacy.end(), rootFiles.begin(), rootFiles.end());
    }

    std::vector<RemoteFile> result = files;
    std::set<std::string> seen;
    for (const auto& file : files) seen.insert(file.path);
    for (auto& file : legacy) {
        // The insert succeeds only for a new path, so on a duplicate the entry from `files` wins,
        // and `files` keeps its order at the front.
        if (seen.insert(file.path).second) result.push_back(std::move(file));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Small fetches and cache clearing

std::string ModelHub::fetchFile(const platform::net::URL& url, std::string_view description, int maxAttempts,
                                double minBackoff) {
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff);
}

std::pair<std::string, platform::net::HTTPURLResponse> ModelHub::fetchWithAuth(const platform::net::URL& url) {
    // Checked before the request is built, so nothing is authorised or sent while offline.
    if (HFClient::offlineMode()) {
        throw DownloadError::networkDisabled("fetchWithAuth(" + url.absoluteString() + ")");
    }
    platform::net::URLRequest request(url.absoluteString(), smallFetchTimeout);
    HFClient::authorize(request);
    return HFClient::session().data(request);
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    auto folder = directory / repo.folderName();
    // Held until the function returns, so the folder is not deleted under a download or load that
    // holds the same lock.
    RepositoryFolderLock lock(folder);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    // The speech cache keeps its historical place under the user's cache folder.
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A variable that is set but empty counts as unset. A usable XDG_CACHE_HOME rules out the HOME
    // location: with it set to "/var/c", only "/var/c/velora" is removed here.
    if (cacheHome && *cacheHome) {
        fs::remove_all(fs::path(cacheHome) / "velora", ignored);
    } else if (home && *home) {
        fs::remove_all(fs::path(home) / ".cache" / "velora", ignored);
    }
    logger().info("All model caches cleared");
}

}  // namespace velora
