/*
 * These tests check how cached model bundles that lack the flexible-shape marker are found, moved
 * aside to backups, downloaded again and either accepted or rolled back. Some go through the
 * downloader's ensureModels and others call the coordinator directly, against a hub served from
 * local files. Results are read from the cache folder, the hub's request counts and the log
 * messages. The rule running through them is that a repair, whether it succeeds or fails, leaves
 * no backup behind and leaves a bundle under each original name.
 */
#include "velora/tts/rorudivur/Assets/RorudiVurModelCacheMigrationCoordinator.h"

#include "RorudiVurHubFixture.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/RepositoryFolderLock.h"
#include "velora/tts/rorudivur/Assets/RorudiVurModelCompatibility.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using Coordinator = RorudiVurModelCacheMigrationCoordinator;

// The names are in alphabetical order, the same order in which the migration reports bundles.
const std::vector<std::string> migrationStageNames = {
    "KokoroAlbert.mlmodelc",   "KokoroAlignment.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroPostAlbert.mlmodelc",
    "KokoroProsody_v2.mlmodelc", "KokoroTail_v2.mlmodelc", "KokoroVocoder.mlmodelc"};

class RorudiVurModelCacheMigrationTests : public rorudivurhub::RorudiVurHubFixture {
protected:
    // A complete English cache whose stage bundles are current unless named in `legacy`.
    void writeMigrationCache(const std::set<std::string>& legacy) {
        for (const auto& name : migrationStageNames) {
            // A name missing from the set has a count of 0, which makes the flag true and writes a
            // bundle with the marker.
            rorudivurfixtures::writeStageBundle(aneFolder() / name, legacy.count(name) == 0);
        }
        rorudivurfixtures::writeText(aneFolder() / "vocab.json", R"({"a": 1})");
        rorudivurfixtures::writeText(aneFolder() / "af_heart.bin", std::string(522240, '\0'));
    }
    bool migrationBundleIsCurrent(const std::string& name) const {
        return RorudiVurModelCompatibility::hasFlexibleShapeInformation(aneFolder() / name);
    }
    std::vector<fs::path> migrationBackups() const {
        std::vector<fs::path> found;
        // Iterating a folder that does not exist would throw, and some checks run before anything
        // has been cached.
        if (!fs::exists(aneFolder())) return found;
        for (const auto& entry : fs::directory_iterator(aneFolder())) {
            if (entry.path().string().ends_with(".pre-flexible-shape-migration")) found.push_back(entry.path());
        }
        return found;
    }
    // Goes straight to the coordinator, so requests and messages come from the migration alone and
    // not from the downloader's own check for missing files.
    void repairMigration() {
        Coordinator::shared().repairIfNeeded(Repo::rorudiVur, modelsRoot(), aneFolder());
    }
};

TEST_F(RorudiVurModelCacheMigrationTests, OutdatedBundlesAreFoundByTheMarkerAnywhereInTheProgram) {
    rorudivurfixtures::TemporaryFolder folder;
    const auto& dir = folder.path();
    rorudivurfixtures::writeStageBundle(dir / "KokoroVocoder.mlmodelc", true);
    rorudivurfixtures::writeStageBundle(dir / "KokoroTail_v2.mlmodelc", false);
    rorudivurfixtures::writeStageBundle(dir / "KokoroAlbert.mlmodelc", false);
    rorudivurfixtures::writeStageBundle(dir / "KokoroNoise_v2.mlmodelc", true);
    fs::remove(dir / "KokoroNoise_v2.mlmodelc/model.mil");  // unreadable counts as outdated
    // The marker straddling the reader's 1 MiB block boundary, and one at the very end.
    const std::string marker = "[FlexibleShapeInformation =";
    // After 1048566 spaces the first 10 bytes of the 27-byte marker end the first block and the
    // other 17 begin the next. A reader that searched each block separately would miss it.
    rorudivurfixtures::writeText(dir / "KokoroProsody_v2.mlmodelc/model.mil",
                                 std::string((1 << 20) - 10, ' ') + marker + " x]");
    // Here the marker's last byte is also the file's last byte, so the final part of the file must
    // be searched too.
    rorudivurfixtures::writeText(dir / "KokoroAlignment.mlmodelc/model.mil", std::string(3 << 20, 'a') + marker);
    // Cut one byte short.
    rorudivurfixtures::writeText(dir / "KokoroPostAlbert.mlmodelc/model.mil",
                                 std::string(100, ' ') + marker.substr(0, marker.size() - 1));

    const std::set<std::string> names(migrationStageNames.begin(), migrationStageNames.end());
    // The result is in name order, not in the order the bundles were written. Albert and Tail were
    // written as legacy, Noise has no program and PostAlbert has a marker one byte short, while
    // the other three carry the full marker.
    EXPECT_EQ(RorudiVurModelCompatibility::existingBundlesRequiringMigration(dir, names),
              (std::vector<std::string>{"KokoroAlbert.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroPostAlbert.mlmodelc",
                                        "KokoroTail_v2.mlmodelc"}));
    EXPECT_TRUE(RorudiVurModelCompatibility::existingBundlesRequiringMigration(dir / "absent", names).empty());
}

TEST_F(RorudiVurModelCacheMigrationTests, EmptyOrCurrentFolderIsLeftAloneQuietly) {
    // The first call finds no cache folder at all and the second a folder with current bundles.
    // Neither may contact the hub or log anything.
    repairMigration();
    writeMigrationCache({});
    repairMigration();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(migrationMessages().empty());
    EXPECT_TRUE(migrationBackups().empty());
}

TEST_F(RorudiVurModelCacheMigrationTests, LegacyBundlesAreReplacedInOneDownloadThroughEnsureModels) {
    writeMigrationCache({"KokoroTail_v2.mlmodelc", "KokoroAlbert.mlmodelc"});
    RorudiVurResourceDownloader::ensureModels(RorudiVurVariant::english, modelsRoot());

    // Both bundles are named in one message and completion is logged once, so they are handled as
    // one migration and not one by one.
    EXPECT_EQ(migrationMessages(),
              (std::vector<std::string>{"Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                                        "KokoroAlbert.mlmodelc, KokoroTail_v2.mlmodelc",
                                        "Kokoro ANE flexible-shape cache migration completed"}));
    for (const auto& name : migrationStageNames) EXPECT_TRUE(migrationBundleIsCurrent(name)) << name;
    EXPECT_TRUE(migrationBackups().empty());
    EXPECT_EQ(fileRequests("KokoroAlbert.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(fileRequests("KokoroTail_v2.mlmodelc/model.mil"), 1u);
    // A bundle that was already current must not be downloaded again along with the outdated ones.
    EXPECT_EQ(fileRequests("KokoroVocoder.mlmodelc/model.mil"), 0u);
    // The downloader's own check runs after the migration and finds the cache complete, so it has
    // nothing more to fetch.
    EXPECT_EQ(downloaderMessageCount("Vessley Kokoro models (english) found in cache at " + aneFolder().string()), 1u);
}

TEST_F(RorudiVurModelCacheMigrationTests, BundleWithoutProgramIsMigrated) {
    writeMigrationCache({});
    // The bundle's folder stays, so a check for the folder alone would accept it. Without a
    // readable program it counts as outdated.
    fs::remove(aneFolder() / "KokoroVocoder.mlmodelc/model.mil");
    repairMigration();
    EXPECT_TRUE(migrationBundleIsCurrent("KokoroVocoder.mlmodelc"));
    EXPECT_EQ(fileRequests("KokoroVocoder.mlmodelc/model.mil"), 1u);
}

TEST_F(RorudiVurModelCacheMigrationTests, LeftoverBackupsAreCleanedOrRestoredAndMigrated) {
    writeMigrationCache({});
    // Finished replacement, cleanup cut off: the backup just goes.
    const fs::path staleBackup = aneFolder() / "KokoroVocoder.mlmodelc.pre-flexible-shape-migration";
    // A current Vocoder bundle is still in place beside this backup. That is what tells a finished
    // replacement from an interrupted one, where the original name is missing.
    rorudivurfixtures::writeStageBundle(staleBackup, false);
    // Cut off after moving aside: the old bundle comes back and is migrated at once.
    fs::remove_all(aneFolder() / "KokoroAlbert.mlmodelc");
    rorudivurfixtures::writeStageBundle(aneFolder() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration", false);

    repairMigration();
    // The recovery message names Albert alone: deleting Vocoder's stale backup is not reported.
    // The restored bundle is outdated, so it goes through the ordinary replacement in the same
    // call.
    EXPECT_EQ(migrationMessages(),
              (std::vector<std::string>{"Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc",
                                        "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                                        "KokoroAlbert.mlmodelc",
                                        "Kokoro ANE flexible-shape cache migration completed"}));
    EXPECT_TRUE(migrationBackups().empty());
    EXPECT_TRUE(migrationBundleIsCurrent("KokoroAlbert.mlmodelc"));
    EXPECT_EQ(fileRequests("KokoroVocoder.mlmodelc/model.mil"), 0u);
}

TEST_F(RorudiVurModelCacheMigrationTests, OfflineMigrationPutsTheOldBundlesBack) {
    writeMigrationCache({"KokoroVocoder.mlmodelc", "KokoroNoise_v2.mlmodelc"});
    // Kept so that the restored file can be compared byte for byte with what was there before the
    // failure.
    const std::string oldProgram = rorudivurhub::fileText(aneFolder() / "KokoroVocoder.mlmodelc/model.mil");
    ModelHub::setOfflineMode(true);
    try {
        RorudiVurResourceDownloader::ensureModels(RorudiVurVariant::english, modelsRoot());
        ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
        // The second error is built just to obtain the expected kind; its argument plays no part
        // in the comparison.
        EXPECT_EQ(error.kind(), DownloadError::networkDisabled("x").kind());
    }
    EXPECT_EQ(rorudivurhub::fileText(aneFolder() / "KokoroVocoder.mlmodelc/model.mil"), oldProgram);
    EXPECT_TRUE(fs::exists(aneFolder() / "KokoroNoise_v2.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(migrationBackups().empty());
    // Offline mode stops the download before any request leaves, yet the bundles have already been
    // moved aside and must come back.
    EXPECT_TRUE(hub_.requests().empty());

    // Back online the same cache is migrated.
    ModelHub::setOfflineMode(false);
    // The rollback left the old bundles in their normal places, so a second attempt finds them
    // outdated again and can finish.
    RorudiVurResourceDownloader::ensureModels(RorudiVurVariant::english, modelsRoot());
    EXPECT_TRUE(migrationBundleIsCurrent("KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(migrationBundleIsCurrent("KokoroNoise_v2.mlmodelc"));
}

TEST_F(RorudiVurModelCacheMigrationTests, ReplacementStillWithoutMarkerIsRolledBack) {
    writeMigrationCache({"KokoroVocoder.mlmodelc", "KokoroAlbert.mlmodelc"});
    // The cached bundle and the hub's replacement both lack the marker, so this text is what shows
    // which of the two is in the folder afterwards.
    rorudivurfixtures::writeText(aneFolder() / "KokoroVocoder.mlmodelc/metadata.json", "cached vocoder");
    // Only the Vocoder replacement is made bad. Albert's copy on the hub keeps its marker, so one
    // download passes and the other fails.
    rorudivurfixtures::writeStageBundle(hubRoot() / "ANE/KokoroVocoder.mlmodelc", false);
    try {
        repairMigration();
        ADD_FAILURE() << "no error";
    } catch (const RorudiVurError& error) {
        EXPECT_STREQ(error.what(),
                     "RorudiVur download failed: Replacement bundles still lack FlexibleShapeInformation: "
                     "KokoroVocoder.mlmodelc");
    }
    EXPECT_EQ(rorudivurhub::fileText(aneFolder() / "KokoroVocoder.mlmodelc/metadata.json"), "cached vocoder");
    // Albert is rolled back although its own replacement was good: one bad bundle undoes the whole
    // set, and the cache does not end up with a mix.
    EXPECT_FALSE(migrationBundleIsCurrent("KokoroAlbert.mlmodelc")) << "every moved bundle is put back";
    EXPECT_TRUE(migrationBackups().empty());
}

TEST_F(RorudiVurModelCacheMigrationTests, ConcurrentRepairsOfOneFolderDoNotTakeEachOthersBackups) {
    writeMigrationCache({"KokoroVocoder.mlmodelc"});
    std::promise<void> release;
    auto released = release.get_future().share();
    std::once_flag releaseOnce;
    // Both the observer and the second thread may call this. Setting a promise twice throws, so
    // call_once lets just the first call through.
    const auto releaseFirst = [&] { std::call_once(releaseOnce, [&] { release.set_value(); }); };
    std::atomic<bool> secondWaited{false};
    // Called when a caller finds the folder lock taken. That is the proof that the second repair
    // really waited, and the moment at which the first may go on.
    RepositoryFolderLock::setContentionObserver([&](const std::string&) {
        secondWaited = true;
        releaseFirst();
    });
    std::promise<void> paused;
    std::once_flag pauseOnce;
    // The first call holds still inside its download, its backup on disk, until
    // the second call waits for it (or, were calls not kept apart, has finished).
    std::thread first([&] {
        Coordinator::shared().repairIfNeeded(Repo::rorudiVur, modelsRoot(), aneFolder(), [&](const DownloadProgress&) {
            // Progress can be reported many times, and just the first report pauses. A second
            // set_value() on the promise would throw.
            std::call_once(pauseOnce, [&] {
                paused.set_value();
                released.wait();
            });
        });
    });
    // Starting the second thread earlier could let it take the lock first, and the backup it must
    // leave alone might not exist yet.
    paused.get_future().wait();
    std::exception_ptr secondFailure;
    std::thread second([&] {
        try {
            repairMigration();
        } catch (...) {
            // An exception leaving a thread function ends the process, so it is carried out of the
            // thread and checked after the join.
            secondFailure = std::current_exception();
        }
        // Releases the first call even if the second returned without waiting. Otherwise join()
        // would hang instead of the test failing.
        releaseFirst();
    });
    first.join();
    second.join();
    // The observer refers to local variables, so it has to be removed before they go out of scope,
    // and after both threads have ended.
    RepositoryFolderLock::setContentionObserver(nullptr);

    EXPECT_TRUE(secondWaited.load());
    EXPECT_FALSE(secondFailure);
    EXPECT_TRUE(migrationBundleIsCurrent("KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(migrationBackups().empty());
    const auto messages = migrationMessages();
    // The second call gets the lock once the bundle is current and finds nothing to do, so
    // completion is logged once.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Kokoro ANE flexible-shape cache migration completed"), 1);
    // A recovery message would mean that the second call took the first call's live backup for the
    // remains of an interrupted run.
    for (const auto& message : messages) EXPECT_FALSE(message.starts_with("Recovered")) << message;
}

}  // namespace
}  // namespace velora
