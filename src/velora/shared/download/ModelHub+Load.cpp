// Loading with recovery: the cache check before a load, the decision after a
// failed load (keep the cache or purge and fetch again), the ready-made loader
// of compiled bundles, and the size diagnosis after a second failure.
#include "velora/shared/download/ModelHub.h"

#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"
#include "platform/text/NumberFormat.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/SystemInfo.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelCache.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/RepositoryFolderLock.h"
#include "velora/shared/download/RetryPolicy.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Where compiling takes over on the progress scale: ensureCachedForModels reports this value on a
// cache hit, and loadCompiledModels spreads its models over the rest up to 1.0.
constexpr double downloadShare = 0.5;

// ["a", "b"]: the form the missing names take in log lines.
std::string quotedList(const std::vector<std::string>& names) {
    // An empty list gives "[]". Quotes inside a name are not escaped, so the text is for reading,
    // not for parsing.
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + names[i] + "\"";
    }
    return text + "]";
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A std::set already iterates in ascending order, so copying it is enough.
std::vector<std::string> sorted(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

// ModelHub::download adds the standard names itself and wants only the rest. With A and B
// standard, the names A, B and C give just C.
std::set<std::string> withoutStandardNames(const std::set<std::string>& names, Repo repo,
                                           const std::optional<std::string>& variant) {
    auto standard = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& name : names) {
        if (!standard.count(name)) extra.insert(name);
    }
    return extra;
}

// Has to match the revision that ModelHub::download computes and passes to prepareForDownload. If
// the two differed, the marker check would reject a fresh cache and fetch it again on each load.
std::string expectedRevision(Repo repo) { return ModelRegistry::mapRevision(repo.remotePath(), repo.revision()); }


// Offline, cancelled and transient failures keep the cache: a fresh download
// could not help, or must not run now. Says so in the log.
bool keepsCacheAfter(const std::exception_ptr& error) {
    const auto& logger = ModelHub::logger();
    // The first test that applies decides which single line is logged, so a load cancelled while
    // offline is logged as an offline failure. A false result leaves the caller free to purge.
    if (HFClient::offlineMode()) {
        logger.warning("Offline mode: load failed and re-download blocked. " + platform::describeError(error));
        return true;
    }
    if (RetryPolicy::isCancellation(error)) {
        logger.info("Load cancelled; preserving model cache. " + platform::describeError(error));
        return true;
    }
    // Files fetched so far may still be good after a passing network error, so they are left for
    // the next try to build on.
    if (RetryPolicy::isRetryable(error)) {
        logger.warning("Load failed with transient network error; preserving model cache for resume. " +
                       platform::describeError(error));
        return true;
    }
    return false;
}

// A failed download never purges. One line says so, and why, so a user can
// tell a hub or network outage from a broken cache.
void explainKeptCacheAfterDownloadFailure(const std::exception_ptr& error, const fs::path& repoFolder) {
    // keepsCacheAfter has already logged its own line when it returns true, so stopping here
    // avoids a second one. Its answer only picks the wording: nothing is deleted on either path.
    if (keepsCacheAfter(error)) return;
    ModelHub::logger().warning("Model download failed; kept the cached files at " + repoFolder.string() +
                               " (a failed download never deletes them). " + platform::describeError(error));
}

// The cache check of the bundle loader: existence of every wanted name only;
// whether bundles are complete shows when they are loaded.
void ensureCachedForModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                           const std::optional<std::string>& variant, const DownloadConfig& config,
                           const DownloadProgressHandler& progressHandler) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) throw platform::FileError(error.value(), "create folder", directory);

    const auto repoFolder = directory / repo.folderName();
    auto wanted = ModelNames::getRequiredModelNames(repo, variant);
    // Names beyond the standard set are kept apart because they are needed twice: here to complete
    // the wanted set, and below as the additional names for the download.
    const auto extra = withoutStandardNames({modelNames.begin(), modelNames.end()}, repo, variant);
    wanted.insert(extra.begin(), extra.end());

    // Logs the failure and hands back the error without throwing it; a call without `throw` in
    // front would run on into the download.
    auto offlineFailure = [&](const std::vector<std::string>& missing) {
        ModelHub::logger().error("Offline mode: required models missing at " + repoFolder.string() + ": " +
                                 quotedList(missing));
        return DownloadError::modelMissing(repo.folderName(), missing);
    };
    // A folder fetched at another revision counts as holding nothing, whatever names are in it.
    // That is why the offline branch below reports the full wanted list instead of the gaps.
    if (ModelCache::revisionMarkerMatches(repoFolder, expectedRevision(repo))) {
        auto missing = sorted(ModelCache::missingModels(repoFolder, wanted));
        if (missing.empty()) {
            ModelHub::logger().info("Found " + repo.folderName() + " locally, no download needed");
            // Reports the download half as done, with 0 of 0 files, so the compile steps that
            // follow carry on from 0.5 as they would after a real download.
            if (progressHandler) progressHandler(DownloadProgress(downloadShare, DownloadPhase::downloading(0, 0)));
            return;
        }
        if (HFClient::offlineMode()) throw offlineFailure(missing);
    } else if (HFClient::offlineMode()) {
        throw offlineFailure(sorted(wanted));
    }
    ModelHub::logger().info("Models not found in cache at " + repoFolder.string());
    // Passes directory, not repoFolder, because the download appends the folder name itself. It
    // also locks the same repository folder that runWithRecovery or loadModelsOnce already holds,
    // so the lock has to allow this nesting.
    ModelHub::download(repo, directory, variant, extra, config, progressHandler);
}

std::map<std::string, std::shared_ptr<coreml::MLModel>> loadCompiledModels(
    const fs::path& repoFolder, const std::vector<std::string>& modelNames, coreml::MLComputeUnits computeUnits,
    const DownloadProgressHandler& progressHandler) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    std::map<std::string, std::shared_ptr<coreml::MLModel>> models;
    // A double, so that the progress division below keeps its fraction. With no names the loop
    // does not run and nothing is divided by zero.
    const auto count = static_cast<double>(modelNames.size());
    for (std::size_t index = 0; index < modelNames.size(); ++index) {
        const auto& name = modelNames[index];
        const auto location = repoFolder / name;
        // Runs before Core ML sees the folder, so a missing or hollow bundle fails with an error
        // that names the model.
        ModelCache::validateCompiledModelLayout(location, name);
        if (progressHandler) {
            // Sent before the model is loaded, so the value stands for the work already done: four
            // models report 0.5, 0.625, 0.75 and 0.875, and the closing call after the loop gives
            // 1.0.
            progressHandler(DownloadProgress(downloadShare + (static_cast<double>(index) * downloadShare) / count,
                                             DownloadPhase::compiling(name)));
        }
        // The steady clock does not follow changes of the system time, so the logged duration
        // cannot come out negative.
        const auto start = std::chrono::steady_clock::now();
        auto model = coreml::MLModel::load(location, configuration);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        // Assignment, not insertion: a name listed twice is loaded twice and the later model
        // replaces the earlier one.
        models[name] = std::move(model);
        ModelHub::logger().info("Compiled model " + name + " in " + platform::text::formatFixed(elapsed.count(), 2) +
                                " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler(DownloadProgress(1.0, DownloadPhase::compiling("")));
    return models;
}

}  // namespace

// ---------------------------------------------------------------------------
// The recovery rule

void ModelHub::runWithRecovery(Repo repo, const fs::path& directory, const std::set<std::string>& diagnosisFiles,
                               const std::function<void()>& ensureCached, const std::function<void()>& load) {
    SystemInfo::logOnce(logger());
    const auto repoFolder = directory / repo.folderName();
    // Two loaders of one model must not delete or replace each other's files.
    RepositoryFolderLock lock(repoFolder);

    // A failed download never purges: what is cached stays for the next try.
    try {
        // The callbacks run while the lock above is held. When this one throws, load is not tried
        // and the error goes to the caller unchanged.
        ensureCached();
    } catch (...) {
        explainKeptCacheAfterDownloadFailure(std::current_exception(), repoFolder);
        throw;
    }

    // Outlives the catch block, because the decision, the purge and the second fetch happen after
    // it; the pointer keeps the exception alive with its original type.
    std::exception_ptr firstFailure;
    try {
        load();
        return;
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // The purge below is reached only by failures that are not offline, cancelled or retryable,
    // such as a bundle without its coremldata.bin.
    if (keepsCacheAfter(firstFailure)) std::rethrow_exception(firstFailure);

    logger().warning("First load failed: " + platform::describeError(firstFailure));
    logger().info("Deleting cache and re-downloading\u2026");
    // Deletes the whole repository folder, not just the model that failed, so the next line has to
    // fetch everything again.
    ModelCache::purgeCorruptedCache(repoFolder);
    // Stands outside any try block: if this fetch fails, its error goes straight to the caller,
    // and the first load failure survives only in the log.
    ensureCached();

    try {
        // The last attempt. A second failure leads to a diagnosis and an error, not to another
        // purge, so a model that cannot load does not cause endless downloads.
        load();
    } catch (...) {
        // A cancelled load says nothing about the files, so there is nothing to compare with the
        // hub.
        if (!RetryPolicy::isCancellation(std::current_exception())) {
            logLoadFailureSizeDiagnosis(repo, directory, diagnosisFiles);
        }
        // Passes on the second failure, not the first. The diagnosis catches its own listing
        // errors, so an unreachable hub does not take this one's place.
        throw;
    }
}

// A stricter check than ensureCachedForModels: a compiled model that exists but lacks
// coremldata.bin or still holds a ".partial" entry also leads to a download here, before any load
// is tried.
void ModelHub::ensureCachedForLoad(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const DownloadProgressHandler& progressHandler) {
    const auto repoFolder = directory / repo.folderName();
    // Under the wrong marker all required files count as missing, even those on disk. An empty
    // required set gives an empty list in both cases and returns below as found.
    auto missing = ModelCache::revisionMarkerMatches(repoFolder, expectedRevision(repo))
                       ? sorted(ModelCache::incompleteFiles(repoFolder, requiredFiles))
                       : sorted(requiredFiles);
    if (missing.empty()) {
        logger().info("Found " + repo.folderName() + " locally, no download needed");
        return;
    }
    // Asked before calling download, which would refuse with a general network error; this one
    // carries the names that are absent or incomplete.
    if (HFClient::offlineMode()) {
        logger().error("Offline mode: required models missing or incomplete at " + repoFolder.string() + ": " +
                       quotedList(missing));
        throw DownloadError::modelMissing(repo.folderName(), missing);
    }
    logger().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " + quotedList(missing));
    // Files already in place are skipped there, so with a matching marker an incomplete model is
    // filled up instead of being fetched anew.
    download(repo, directory, variant, withoutStandardNames(requiredFiles, repo, variant), config, progressHandler);
}

// ---------------------------------------------------------------------------
// Compiled bundles

std::map<std::string, std::shared_ptr<coreml::MLModel>> ModelHub::loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant, const DownloadConfig& config,
    const DownloadProgressHandler& progressHandler) {
    // Holds the standard files as well as the models to load, so a truncated companion file can
    // also show up in the size diagnosis.
    auto diagnosisFiles = ModelNames::getRequiredModelNames(repo, variant);
    diagnosisFiles.insert(modelNames.begin(), modelNames.end());
    const auto repoFolder = directory / repo.folderName();

    std::map<std::string, std::shared_ptr<coreml::MLModel>> models;
    runWithRecovery(
        repo, directory, diagnosisFiles,
        [&] { ensureCachedForModels(repo, modelNames, directory, variant, config, progressHandler); },
        [&] { models = loadCompiledModels(repoFolder, modelNames, computeUnits, progressHandler); });
    return models;
}

// The same check and load as loadModels but without runWithRecovery: a load failure goes straight
// to the caller, with no purge and no second download.
std::map<std::string, std::shared_ptr<coreml::MLModel>> ModelHub::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant, const DownloadConfig& config,
    const DownloadProgressHandler& progressHandler) {
    const auto repoFolder = directory / repo.folderName();
    // Taken here because runWithRecovery, which locks for loadModels, is not involved. It covers
    // the check and the load, so another holder cannot replace the files in between.
    RepositoryFolderLock lock(repoFolder);
    ensureCachedForModels(repo, modelNames, directory, variant, config, progressHandler);
    return loadCompiledModels(repoFolder, modelNames, computeUnits, progressHandler);
}

// ---------------------------------------------------------------------------
// Size diagnosis

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                           const std::set<std::string>& requiredFiles) {
    // The comparison needs a listing from the hub, which offline mode rules out.
    if (HFClient::offlineMode()) return;
    const auto folderName = repo.folderName();
    const auto repoFolder = directory / folderName;
    const auto subPath = repo.subPath();
    std::vector<std::string> wanted;
    // Listed paths start at the repository root, so names get the sub-path in front:
    // "Encoder.mlmodelc" under "v3" becomes "v3/Encoder.mlmodelc".
    for (const auto& name : requiredFiles) wanted.push_back(subPath ? *subPath + "/" + name : name);

    auto include = [&wanted](std::string_view path, bool isFolder) {
        std::string withSlash = std::string(path) + "/";
        for (const auto& w : wanted) {
            // Accepts the wanted entry itself and what lies beneath it. Comparing with the slash
            // included keeps "Encoder.mlmodelc2/x" from passing as part of "Encoder.mlmodelc".
            if (path == w || path.substr(0, w.size() + 1) == w + "/") return true;
            // Lets in the folders on the way down: for "v3/Encoder.mlmodelc", the folder "v3"
            // passes because the wanted name starts with "v3/". A plain file gets no such pass.
            if (isFolder && w.compare(0, withSlash.size(), withSlash) == 0) return true;
        }
        return false;
    };
    std::vector<RemoteFile> listed;
    // Called while runWithRecovery is handling the load failure, so an exception from the listing
    // must not escape; it would hide the error the caller needs to see.
    try {
        listed = HFTreeLister::listTree(repo.remotePath(), expectedRevision(repo), subPath.value_or(""), include,
                                        HFTreeLister::fetch(HFClient::session()));
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " +
                         platform::describeError(std::current_exception()));
        return;
    }

    // Absent files count as 0 bytes and so appear here too, for instance as "vocab.json (0/512
    // bytes)".
    auto undersized = ModelCache::undersizedFiles(listed, repoFolder, subPath);
    if (!undersized.empty()) {
        std::string entries;
        for (std::size_t i = 0; i < undersized.size(); ++i) entries += (i > 0 ? ", " : "") + undersized[i];
        logger().error("Load still failing and " + std::to_string(undersized.size()) + " " + folderName +
                       " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                       "clear it (ModelHub.clearCache) and re-download: " +
                       entries);
        // Ends here so that the log holds one verdict, not both.
        return;
    }
    logger().error("Load still failing but all " + std::to_string(listed.size()) + " required " + folderName +
                   " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                   "cannot fix this. The model likely cannot run on this hardware/OS (see issue #828); try a "
                   "different precision or variant.");
}

}  // namespace velora
