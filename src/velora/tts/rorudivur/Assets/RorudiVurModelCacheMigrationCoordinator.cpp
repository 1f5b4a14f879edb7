/*
 * Swaps outdated model bundles for newly downloaded ones, keeping the old copies on disk until the
 * new ones pass a check. A call runs in a fixed order under the folder's lock: recover leftovers,
 * find outdated bundles, rename them to their backup names, download, check again, delete the
 * backups. The list of names moved so far ties the steps together, because each failure path hands
 * it to the rollback. Between calls the backup folders are the only record of an unfinished run,
 * and recovery compares them with the bundles beside them to decide which copy stays.
 */
#include "velora/tts/rorudivur/Assets/RorudiVurModelCacheMigrationCoordinator.h"

#include "platform/error/FileError.h"
#include "velora/models/ModelNames.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/RepositoryFolderLock.h"
#include "velora/tts/rorudivur/Assets/RorudiVurModelCompatibility.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <exception>

namespace velora {

namespace fs = std::filesystem;

namespace {

// The error_code overload returns false where the other would throw, so a path that cannot be
// examined counts as absent.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Throws the file system's error of the failed step.
void removeTree(const fs::path& path) {
    // A path that does not exist is no error for remove_all, so only a failed deletion throws.
    std::error_code error;
    fs::remove_all(path, error);
    if (error) throw platform::FileError(error.value(), "remove", path);
}

// Both names are siblings in the same folder here, so a bundle moves by one rename without copying
// its files. The rename fails when a non-empty folder stands at the target, so callers that
// restore a bundle clear the target first.
void moveFolder(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) throw platform::FileError(error.value(), "move", from);
}

std::string descriptionOf(const std::exception& error) { return error.what(); }

}  // namespace

RorudiVurModelCacheMigrationCoordinator& RorudiVurModelCacheMigrationCoordinator::shared() {
    static RorudiVurModelCacheMigrationCoordinator instance;
    return instance;
}

RorudiVurModelCacheMigrationCoordinator::RorudiVurModelCacheMigrationCoordinator()
    : logger_(AppLogger::defaultSubsystem(), "RorudiVurModelCacheMigration") {}

void RorudiVurModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const DownloadProgressHandler& progressHandler) {
    // Has to come first: recovery takes each backup it finds for the remains of a cut-off run,
    // which is true only while no other call is between moving aside and cleaning up.
    RepositoryFolderLock lock(repoDirectory);
    const auto& names = ModelNames::RorudiVur::requiredCoreMLModels();
    // Runs before the search, so an old bundle restored from its backup is listed as outdated
    // again and replaced within this same call.
    recoverInterruptedMigration(repoDirectory, names);

    const auto outdated = RorudiVurModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (outdated.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(outdated));

    // A name is added only after its rename succeeded. Rollback deletes whatever stands at a
    // listed bundle's path, so a name listed too early would lose its only copy. If the third of
    // three renames fails, the list holds two names and the third bundle is still in its place.
    std::vector<std::string> moved;
    for (const auto& name : outdated) {
        try {
            moveFolder(repoDirectory / name, RorudiVurModelCompatibility::backupFolder(repoDirectory, name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }

    try {
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig(1800, 1048576, 120, 4),
                           progressHandler, std::nullopt);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }

    // A bundle the download did not deliver is caught here too, because a missing "model.mil"
    // counts as lacking the metadata.
    std::vector<std::string> stillOutdated;
    for (const auto& name : moved) {
        if (!RorudiVurModelCompatibility::hasFlexibleShapeInformation(repoDirectory / name)) {
            stillOutdated.push_back(name);
        }
    }
    if (!stillOutdated.empty()) {
        // One bad replacement sends all moved bundles back, including those whose new copy passed,
        // so the folder does not end up with a mix of old and new.
        rollback(moved, repoDirectory);
        throw RorudiVurError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joined(stillOutdated));
    }

    // The new bundles are accepted from here on, so a backup that cannot be deleted costs only a
    // warning. The next call finds it beside a current bundle and tries the deletion again.
    for (const auto& name : moved) {
        const fs::path backup = RorudiVurModelCompatibility::backupFolder(repoDirectory, name);
        try {
            removeTree(backup);
        } catch (const std::exception& error) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                            descriptionOf(error));
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

// For each backup found, the bundle beside it decides: a current bundle wins and the backup goes,
// while a missing, partial or outdated one gives way to the backup. If a download stopped before
// "model.mil" was written, for example, the partial folder is deleted and the old bundle returns.
// A failed restore throws, which ends the call before anything new is moved aside.
void RorudiVurModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const std::set<std::string>& modelNames) {
    for (const auto& name : modelNames) {
        const fs::path backup = RorudiVurModelCompatibility::backupFolder(folder, name);
        if (!existsAt(backup)) continue;
        const fs::path bundle = folder / name;
        if (RorudiVurModelCompatibility::hasFlexibleShapeInformation(bundle)) {
            // The replacement had finished; only the cleanup was cut off.
            try {
                removeTree(backup);
            } catch (const std::exception& error) {
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                descriptionOf(error));
            }
            continue;
        }
        // The backup stays untouched until the rename, so a stop between these two steps loses
        // nothing and the next call resumes here.
        if (existsAt(bundle)) removeTree(bundle);
        moveFolder(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

// Runs inside the caller's catch block or just before its throw, so failures are logged here and
// the caller's own error is the one reported. Each name has its own try, which lets the remaining
// bundles be restored after one fails.
void RorudiVurModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& modelNames,
                                                       const fs::path& folder) noexcept {
    for (auto name = modelNames.rbegin(); name != modelNames.rend(); ++name) {
        try {
            const fs::path bundle = folder / *name;
            const fs::path backup = RorudiVurModelCompatibility::backupFolder(folder, *name);
            try {
                if (existsAt(bundle)) removeTree(bundle);
            } catch (const std::exception& error) {
                // The backup stays where it is: the next call's recovery restores it.
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " +
                              descriptionOf(error));
                continue;
            }
            if (existsAt(backup)) moveFolder(backup, bundle);
        } catch (const std::exception& error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + descriptionOf(error));
        } catch (...) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name);
        }
    }
}

}  // namespace velora
