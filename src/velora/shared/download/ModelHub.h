// Brings model repositories from the hub into the model cache and loads them
// with one recovery rule: find the repository's files in the cache, fetch what
// is missing, load, and after a load failure that a fresh download can cure,
// purge the folder, fetch once more and load again. A passing network fault
// never costs a user their cache, and a damaged cache heals itself.
//
//   auto models = velora::ModelHub::loadModels(
//       velora::Repo::parakeetV3, {"Preprocessor.mlmodelc", "Encoder.mlmodelc"},
//       velora::MLModelConfigurationUtils::defaultModelsDirectory(), coreml::MLComputeUnits::all);
//
//   auto tokenizer = velora::ModelHub::loadWithRecovery<Tokenizer>(
//       velora::Repo::kokoro, modelsRoot, {"g2p_vocab.json"}, std::nullopt,
//       velora::DownloadConfig::defaultConfig(), nullptr, [&] { return Tokenizer::load(folder); });
//
// One lock per repository folder serialises the downloads, purges and loads of
// that folder within the process (RepositoryFolderLock).
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"
#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/shared/download/HFTreeLister.h"
#include "velora/shared/download/RemoteFile.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {

class ModelHub {
public:
    // "DownloadUtils"; every line of the hub's operations goes here.
    static const AppLogger& logger();

    // The process-wide offline switch (HFClient's; there is no second flag).
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // The hub's shared session.
    static platform::net::URLSession& session();

    // Fetches what `repo` holds for its model family and `variant` into
    // `to`/folderName: the required names (plus `additionalModelNames`), one
    // file at a time, resuming partial files. Files already there are kept.
    // Progress covers [0, 0.5]: a loader compiles afterwards. Throws
    // DownloadError::networkDisabled offline, DownloadError::modelNotFound
    // naming the smallest required name the hub did not provide, and the
    // listing's, cache's and downloader's errors unchanged.
    static void download(Repo repo, const std::filesystem::path& to,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::set<std::string>& additionalModelNames = {},
                         const DownloadConfig& config = DownloadConfig::defaultConfig(),
                         const DownloadProgressHandler& progressHandler = nullptr,
                         const std::optional<platform::net::URLSessionConfiguration>& configuration = std::nullopt);

    // Fetches the folder `subdirectory` of `repo` into `to`/subdirectory (a
    // file with repository path P lands at `to`/P; `to` is the repository's
    // folder, and its lock is held throughout), up to
    // config.maxConcurrentFiles transfers at once. `shouldSkip` leaves out a
    // file, or keeps the listing out of a folder. Progress covers [0, 1] and
    // never decreases. The first failing file cancels the others and its
    // error is thrown.
    static void download(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                         const DownloadConfig& config, const DownloadProgressHandler& progressHandler = nullptr,
                         const std::function<bool(std::string_view path)>& shouldSkip = nullptr,
                         const std::optional<platform::net::URLSessionConfiguration>& configuration = std::nullopt);

    // The include callback of a repository listing: the files of the
    // required models (`patterns`, one "<subPath>/<name>/" or "<name>/" each)
    // and the small configuration files around them.
    static HFTreeLister::IncludeRule repoIncludeRule(const std::optional<std::string>& subPath,
                                                     const std::vector<std::string>& patterns);

    // For a folder of the older cache layout: `files` followed by the hub's
    // entries for every other file the old cache holds (listed once more), so
    // the cache can check what it may keep. Any other folder: `files` as they
    // are. Never repeats a path of `files`.
    static std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& files,
                                                          const std::filesystem::path& folder, Repo repo,
                                                          const std::string& revision,
                                                          const std::optional<std::string>& subPath,
                                                          bool includeRepoRootFiles,
                                                          const HFTreeLister::PageFetch& fetch);

    // Makes sure `requiredFiles` are cached at the expected revision
    // (downloading them when not, unless offline), runs `load`, and after a
    // first failure that is not offline, cancelled or transient purges the
    // folder, downloads again and runs `load` once more; a second failure
    // logs the size diagnosis. Errors are never wrapped: `load`'s, the
    // download's, or DownloadError::modelMissing when offline with files
    // missing. A failed download never purges; one log line then says that
    // the cached files were kept and why.
    //
    // `load` runs holding the repository folder's lock, which belongs to the
    // calling thread: `load` may read the folder and download into it on its
    // own thread, but must not hand work on the same folder to another thread
    // and wait for it (that thread would wait for the lock forever).
    template <class Result>
    static Result loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                   const std::set<std::string>& requiredFiles,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const DownloadProgressHandler& progressHandler,
                                   const std::function<Result()>& load);

    // Makes sure the repository is cached and loads every named compiled
    // bundle with `computeUnits`, by name, with the same recovery rule. A
    // failure of the download step is thrown without purging what is cached.
    static std::map<std::string, std::shared_ptr<coreml::MLModel>> loadModels(
        Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
        coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
        const DownloadConfig& config = DownloadConfig::defaultConfig(),
        const DownloadProgressHandler& progressHandler = nullptr);

    // Downloads what is missing of the repository into `directory` (created
    // when needed) and loads every named compiled bundle with `computeUnits`,
    // once: no purge and no second attempt (callers with their own recovery
    // rule use this). Throws the download's error (offline and cancellation
    // included) or the load's.
    static std::map<std::string, std::shared_ptr<coreml::MLModel>> loadModelsOnce(
        Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
        coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
        const DownloadConfig& config = DownloadConfig::defaultConfig(),
        const DownloadProgressHandler& progressHandler = nullptr);

    // Logs whether the cached files of a repository that still fails to load
    // are smaller than the hub publishes (a truncated cache) or all intact
    // (the model cannot run here). Never throws; logs nothing offline.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& requiredFiles);

    // One small file from the hub into memory, with the access token and
    // retries (rate limits, captive-portal pages, server errors).
    static std::string fetchFile(const platform::net::URL& url, std::string_view description, int maxAttempts,
                                 double minBackoff);
    // One authorised GET; the caller reads the status itself.
    static std::pair<std::string, platform::net::HTTPURLResponse> fetchWithAuth(const platform::net::URL& url);

    // Deletes one repository's folder under the models root; failures are ignored.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Deletes the library's default models root and "~/.cache/velora"; failures are ignored.
    static void clearAllCaches();

private:
    // The recovery rule around `load`, `ensureCached` being the cache check
    // (with its download) that runs before each load.
    static void runWithRecovery(Repo repo, const std::filesystem::path& directory,
                                const std::set<std::string>& diagnosisFiles,
                                const std::function<void()>& ensureCached, const std::function<void()>& load);
    static void ensureCachedForLoad(Repo repo, const std::filesystem::path& directory,
                                    const std::set<std::string>& requiredFiles,
                                    const std::optional<std::string>& variant, const DownloadConfig& config,
                                    const DownloadProgressHandler& progressHandler);
};

template <class Result>
Result ModelHub::loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                  const std::set<std::string>& requiredFiles,
                                  const std::optional<std::string>& variant, const DownloadConfig& config,
                                  const DownloadProgressHandler& progressHandler,
                                  const std::function<Result()>& load) {
    std::optional<Result> result;
    runWithRecovery(
        repo, directory, requiredFiles,
        [&] { ensureCachedForLoad(repo, directory, requiredFiles, variant, config, progressHandler); },
        [&] {
            result.reset();
            result.emplace(load());
        });
    return std::move(*result);
}

}  // namespace velora
