// Operations on one repository's files exclude each other through the lock of
// the repository's folder, shown by events (a thread found the lock taken and
// waits), never by timing; and a failed download says in one line that the
// cache was kept.
#include "velora/shared/download/ModelHub.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "platform/coreml/MLModelError.h"
#include "velora/shared/download/RepositoryFolderLock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using testing::errorText;
using testing::readFile;

// Serves as the published bundle, the required model name and part of the expected messages, so
// the three cannot drift apart.
const std::string vadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// Events of a test's threads, waited for under one condition variable.
class Events {
public:
    // Appends and never removes, so an event stays visible to threads that ask later. The inner
    // block releases the mutex before notifying, so that woken threads can take it at once.
    void set(const std::string& event) {
        {
            std::lock_guard lock(mutex_);
            happened_.push_back(event);
        }
        changed_.notify_all();
    }
    bool has(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return std::find(happened_.begin(), happened_.end(), event) != happened_.end();
    }
    // Waits until one of `events` happened; returns the first of them that did.
    std::string awaitAny(const std::vector<std::string>& events) {
        std::unique_lock lock(mutex_);
        std::string first;
        // The condition is tested before the first sleep, so an event set before this call is not
        // lost.
        changed_.wait(lock, [&] {
            // The outer loop follows the order of happening, not the order of the argument. If
            // "purge done" came before "waiting for x", the former is returned even when the
            // caller lists it second.
            for (const auto& happened : happened_) {
                if (std::find(events.begin(), events.end(), happened) != events.end()) {
                    first = happened;
                    return true;
                }
            }
            return false;
        });
        return first;
    }
    // There is no time limit, so a test may only wait for an event that some thread is certain to
    // set.
    void await(const std::string& event) { awaitAny({event}); }

private:
    // Mutable because has() is const and still has to lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> happened_;
};

// Reports "waiting for <key>" whenever a thread finds a folder lock taken.
class ContentionWatch {
public:
    explicit ContentionWatch(Events& events) {
        // The observer is shared by all folder locks and holds a reference to `events`, which
        // therefore has to outlive this object.
        RepositoryFolderLock::setContentionObserver(
            [&events](const std::string& key) { events.set("waiting for " + key); });
    }
    // Without this, a lock contended in a later test would call into an Events object that is
    // gone.
    ~ContentionWatch() { RepositoryFolderLock::setContentionObserver(nullptr); }
    // A copy would unregister the observer on destruction while the first object still relies on
    // it.
    ContentionWatch(const ContentionWatch&) = delete;
    ContentionWatch& operator=(const ContentionWatch&) = delete;
};

class ModelHubFolderLockTest : public testing::ModelHubTestBase {
protected:
    fs::path vadFolder() const { return repoFolder(Repo::vad); }
    // Built with the same key function the lock reports, so the text equals the event the watch
    // sets.
    std::string waitingForVadFolder() const { return "waiting for " + RepositoryFolderLock::key(vadFolder()); }

    void publishExtras() {
        hub.addFile(Repo(Repo::vad).remotePath(), "extras/a.bin", testing::randomBytes(300, 1));
        hub.addFile(Repo(Repo::vad).remotePath(), "extras/b.bin", testing::randomBytes(200, 2));
    }

    // The target is the repository's own folder, so this download competes for the same lock as a
    // purge or load of the whole repository. Files arrive one at a time because the window is 1.
    void downloadExtras(const DownloadProgressHandler& handler = nullptr) {
        ModelHub::download(Repo::vad, "extras", vadFolder(), DownloadConfig(1800, 1048576, 120, 1), handler);
    }

    void cacheVad() {
        publishBundle(Repo::vad, vadBundle);
        ModelHub::download(Repo::vad, modelsRoot);
        // Drops the log of the preparing download, so later line checks see only the test's own
        // operation.
        sink->clear();
    }

    // Declared before `watch` on purpose: members are destroyed in reverse order, so the observer
    // is unregistered before the events it refers to disappear.
    Events events;
    ContentionWatch watch{events};
};

// Runs `body` on a thread of its own, noting "<name> done" or "<name> failed".
std::thread runNoting(Events& events, const std::string& name, std::function<void()> body) {
    // `events` is captured by reference, so the returned thread must be joined before the fixture
    // ends. The body is moved in, but what it captured by reference must also last until the join.
    return std::thread([&events, name, body = std::move(body)] {
        try {
            body();
            events.set(name + " done");
        } catch (const std::exception& error) {
            // An exception that leaves a thread's function ends the whole process, so it is turned
            // into a test failure here. The event after it still releases anyone waiting for this
            // outcome.
            ADD_FAILURE() << name << ": " << error.what();
            events.set(name + " failed");
        }
    });
}

TEST_F(ModelHubFolderLockTest, SubfolderDownloadKeepsAWholeRepositoryPurgeWaiting) {
    publishExtras();
    // Written on the download thread and read only after join(), which orders the two accesses.
    bool filesCompleteAtTheEnd = false;
    auto download = runNoting(events, "download", [&] {
        bool paused = false;
        downloadExtras([&](const DownloadProgress& progress) {
            // The report comes from inside the download, so blocking in the handler keeps the lock
            // held. `paused` limits this to one report.
            if (progress.phase.kind == DownloadPhase::Kind::downloading && !paused) {
                // First report after the listing: the download holds its lock.
                paused = true;
                events.set("download inside");
                events.await("release");
            }
            // Looks at the disk during the final report, while the lock is still held; after the
            // download returns, the purge may already have deleted the files.
            if (progress.fractionCompleted == 1.0) {
                filesCompleteAtTheEnd = fs::exists(vadFolder() / "extras" / "a.bin") &&
                                        fs::exists(vadFolder() / "extras" / "b.bin");
            }
        });
    });
    events.await("download inside");

    auto purge = runNoting(events, "purge", [&] { ModelHub::clearCache(Repo::vad, modelsRoot); });
    // Waits for either outcome, so without exclusion the test fails on "purge done" and does not
    // hang.
    const auto first = events.awaitAny({waitingForVadFolder(), "purge done"});
    EXPECT_EQ(first, waitingForVadFolder()) << "the purge ran while files were landing";

    // Has to come before the joins: the download waits for this event, and the purge waits for the
    // download.
    events.set("release");
    download.join();
    purge.join();
    EXPECT_TRUE(events.has("download done"));
    EXPECT_TRUE(filesCompleteAtTheEnd);
    EXPECT_FALSE(fs::exists(vadFolder())) << "the purge runs once the download is over";
}

TEST_F(ModelHubFolderLockTest, LoadThatPurgesKeepsASubfolderDownloadWaiting) {
    cacheVad();
    publishExtras();
    int calls = 0;
    int loaded = 0;
    auto load = runNoting(events, "load", [&] {
        loaded = ModelHub::loadWithRecovery<int>(Repo::vad, modelsRoot, {vadBundle}, std::nullopt,
                                                 DownloadConfig::defaultConfig(), nullptr, [&]() -> int {
                                                     // The first call announces itself, waits and throws;
                                                     // the second, after the purge and the new download,
                                                     // returns 7. A result of 7 therefore proves that
                                                     // recovery ran to its end.
                                                     if (++calls > 1) return 7;
                                                     events.set("load inside");
                                                     events.await("release");
                                                     // Purges the repository folder and fetches it again.
                                                     throw coreml::MLModelError(coreml::MLModelError::Kind::generic,
                                                                                "damaged");
                                                 });
    });
    events.await("load inside");

    auto extras = runNoting(events, "extras", [&] { downloadExtras(); });
    // The lock has to cover the load callback too, not only the fetching, since the purge that
    // follows a failed load would delete the extras.
    const auto first = events.awaitAny({waitingForVadFolder(), "extras done"});
    EXPECT_EQ(first, waitingForVadFolder()) << "the sub-folder download ran inside a locked load";

    events.set("release");
    load.join();
    extras.join();
    EXPECT_EQ(loaded, 7);
    EXPECT_GE(lineIndex("Deleting cache and re-downloading"), 0);
    // Fetched after the purge, so nothing deleted them.
    EXPECT_TRUE(readFile(vadFolder() / "extras" / "a.bin") == testing::randomBytes(300, 1));
    EXPECT_TRUE(readFile(vadFolder() / "extras" / "b.bin") == testing::randomBytes(200, 2));
    EXPECT_TRUE(fs::exists(vadFolder() / vadBundle / "coremldata.bin"));
}

// One line says why the cache was kept after the download step failed, from
// either entry point.
TEST_F(ModelHubFolderLockTest, FailedDownloadSaysInOneLineThatTheCacheWasKept) {
    const std::vector<std::string> explanations = {"Model download failed; kept the cached files at ",
                                                   "Offline mode: load failed and re-download blocked. ",
                                                   "Load cancelled; preserving model cache. ",
                                                   "Load failed with transient network error; preserving model cache"};
    // One way to fail: `offline` sets the client's mode, `throughLoadModels` picks the entry
    // point, and `line` is the log text expected from it.
    struct Case {
        const char* name;
        bool offline;
        bool throughLoadModels;
        std::string line;
    };
    const std::string folder = vadFolder().string();
    const Case cases[] = {
        {"hub lost the file, recovery loader", false, false,
         "Model download failed; kept the cached files at " + folder +
             " (a failed download never deletes them). Model file not found: " + vadBundle},
        {"hub lost the file, bundle loader", false, true,
         "Model download failed; kept the cached files at " + folder +
             " (a failed download never deletes them). Model file not found: " + vadBundle},
        {"offline, recovery loader", true, false,
         "Offline mode: load failed and re-download blocked. Velora offline mode: required models missing for "
         "silero-vad: " + vadBundle},
        {"offline, bundle loader", true, true,
         "Offline mode: load failed and re-download blocked. Velora offline mode: required models missing for "
         "silero-vad: " + vadBundle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes the bundle away from both sides, so cache and hub are rebuilt from
        // nothing for the next one.
        fs::remove_all(vadFolder());
        fs::remove_all(hubFolder(Repo::vad));
        cacheVad();
        // Stands in for the cached files: a purge of the folder would take it along.
        testing::writeFile(vadFolder() / "notes.txt", "kept");
        // With the bundle gone locally the download step has to run, and with it gone from the hub
        // as well that step cannot succeed.
        fs::remove_all(vadFolder() / vadBundle);
        fs::remove_all(hubFolder(Repo::vad) / vadBundle);
        // Set only after cacheVad(), which needs the hub itself.
        HFClient::setOfflineMode(c.offline);

        const auto text = errorText([&] {
            if (c.throughLoadModels) {
                ModelHub::loadModels(Repo::vad, {vadBundle}, modelsRoot, coreml::MLComputeUnits::cpuOnly);
            } else {
                // The callback would succeed if reached, so the error can only come from the
                // download step before it.
                ModelHub::loadWithRecovery<int>(Repo::vad, modelsRoot, {vadBundle}, std::nullopt,
                                                DownloadConfig::defaultConfig(), nullptr, [] { return 1; });
            }
        });
        // Reset at once, since the next case fills its cache online.
        HFClient::setOfflineMode(false);

        EXPECT_NE(text, "<no error>");
        EXPECT_GE(lineIndex(c.line), 0) << "log:\n" << ::testing::PrintToString(sink->messages());
        int explaining = 0;
        // Adds up the matches of all four openings, so a second explanation of a different kind is
        // caught as well as a repeated one.
        for (const auto& start : explanations) explaining += countLines(start);
        EXPECT_EQ(explaining, 1);
        EXPECT_EQ(readFile(vadFolder() / "notes.txt"), "kept");
        EXPECT_EQ(lineIndex("Deleting cache"), -1);
    }
}

}  // namespace
}  // namespace velora
