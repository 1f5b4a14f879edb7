// Replaces cached Kokoro stage bundles that lack flexible-shape metadata:
// each outdated bundle is moved aside to "<name>.pre-flexible-shape-migration",
// the repository is downloaded again, the new bundles are checked, and the
// backups are deleted. Any failure puts the old bundles back. Backups left by
// a run that was cut off are repaired at the start of the next call. The
// state lives on disk; the coordinator itself keeps none.
//
//   RorudiVurModelCacheMigrationCoordinator::shared().repairIfNeeded(
//       Repo::rorudiVur, modelsRoot, modelsRoot / Repo(Repo::rorudiVur).folderName());
#pragma once

#include "velora/models/Repo.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velora {

class RorudiVurModelCacheMigrationCoordinator {
public:
    static RorudiVurModelCacheMigrationCoordinator& shared();

    RorudiVurModelCacheMigrationCoordinator(const RorudiVurModelCacheMigrationCoordinator&) = delete;
    RorudiVurModelCacheMigrationCoordinator& operator=(const RorudiVurModelCacheMigrationCoordinator&) = delete;

    // Returns once the seven stage bundles in `repoDirectory` are current or
    // absent. `repo` is downloaded into `modelsDirectory` when a bundle must be
    // replaced. Throws the file system's error of recovery or of moving aside,
    // the download's error unchanged, or RorudiVurError::downloadFailed when a
    // replacement still lacks the metadata; the old bundles are back then.
    // Whole calls for one folder run one at a time (the folder's repository
    // lock, which the download takes as well), so one call never mistakes
    // another's backups for an interrupted run.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory,
                        const DownloadProgressHandler& progressHandler = nullptr);

private:
    RorudiVurModelCacheMigrationCoordinator();

    void recoverInterruptedMigration(const std::filesystem::path& folder, const std::set<std::string>& modelNames);
    // Last moved first; logs what fails and goes on. Never throws.
    void rollback(const std::vector<std::string>& modelNames, const std::filesystem::path& folder) noexcept;

    AppLogger logger_;
};

}  // namespace velora
