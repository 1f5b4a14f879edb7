#include "ReleaseFixture.h"

#include "tamo/update/Installer.h"
#include "tamo/update/Manifest.h"
#include "tamo/update/UpdateServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace tamo::update;
using namespace tamo::update::testing;

namespace {

std::vector<std::string> leftovers(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".tamo-update-")) names.push_back(entry.path().filename());
    return names;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTree(root(), "tamo 0.1.0", "old");
        sign(root(), key);
        installed = manifestOf(root()) + readFile(root() / "share/tamo/x");
    }

    fsys::path root() const { return scratch.path() / "opt" / "Tamo"; }

    // A signed release tree answering `answer`, made outside the install.
    std::vector<ZipEntry> release(const std::string& answer) {
        const fsys::path tree = scratch.path() / ("release-" + std::to_string(++releases));
        makeTree(tree, answer, "new");
        sign(tree, key);
        return entriesOf(tree);
    }

    Installer installer() const { return Installer{UpdateServer{host.base(), std::chrono::seconds(60), std::chrono::seconds(120)}, key.publicHex()}; }

    void expectUntouched() {
        EXPECT_EQ(manifestOf(root()) + readFile(root() / "share/tamo/x"), installed);
        EXPECT_TRUE(Manifest::isGenuine(root(), key.publicHex()));
        EXPECT_TRUE(leftovers(root().parent_path()).empty());
    }

    Scratch scratch;
    SigningKey key;
    UpdateHost host;
    std::string installed;
    int releases = 0;
};

}  // namespace

TEST_F(InstallerTest, InstallsASignedReleaseInPlaceAndCleansUp) {
    host.serve("/v0.2.0/Tamo.zip", zipOf(release("tamo 0.2.0")));
    EXPECT_EQ(installer().install("0.2.0", root()), std::nullopt);
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "new");
    EXPECT_TRUE(Manifest::isGenuine(root(), key.publicHex()));
    EXPECT_TRUE(leftovers(root().parent_path()).empty());
}

TEST_F(InstallerTest, FollowsARedirectToTheRelease) {
    host.serve("/files/Tamo.zip", zipOf(release("tamo 0.2.0")));
    host.server().Get("/v0.2.0/Tamo.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/files/Tamo.zip", 302);
    });
    EXPECT_EQ(installer().install("0.2.0", root()), std::nullopt);
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "new");
}

// Every failing step leaves the installed tree as it was and removes the
// folder it downloaded into.
TEST_F(InstallerTest, EachFailingStepNamesItselfAndTouchesNothing) {
    const fsys::path outside = scratch.path() / "outside";
    fsys::create_directories(outside);
    struct Case {
        std::string name;
        std::function<std::string()> zip;  // empty: nothing served
        std::string version;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"missing release", nullptr, "0.2.0", "download"},
        {"not a zip", [] { return std::string("<html>Not found</html>"); }, "0.2.0", "unzip"},
        {"dot-dot entry",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.push_back(ZipEntry::file("../evil", "evil"));
             return zipOf(entries);
         },
         "0.2.0", "unzip"},
        {"absolute entry",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.insert(entries.begin(), ZipEntry::file((outside / "absolute").string(), "evil"));
             return zipOf(entries);
         },
         "0.2.0", "unzip"},
        {"symbolic link out of the tree",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.push_back(ZipEntry::link("Tamo/share/out", outside.string()));
             entries.push_back(ZipEntry::file("Tamo/share/out/evil", "evil"));
             return zipOf(entries);
         },
         "0.2.0", "unzip"},
        {"byte changed after signing",
         [&] {
             auto entries = release("tamo 0.2.0");
             for (ZipEntry& entry : entries)
                 if (entry.name == "Tamo/share/tamo/x") entry.content[0] ^= 1;
             return zipOf(entries);
         },
         "0.2.0", "signature"},
        {"unsigned release",
         [&] {
             auto entries = release("tamo 0.2.0");
             std::erase_if(entries, [](const ZipEntry& entry) { return entry.name == "Tamo/MANIFEST.sig"; });
             return zipOf(entries);
         },
         "0.2.0", "signature"},
        {"longer version than asked", [&] { return zipOf(release("tamo 1.2.0")); }, "1.2", "version"},
        {"not a version", nullptr, "../../x", "download"},
    };
    const Case* current = nullptr;
    host.server().Get(R"(/v[^/]+/Tamo\.zip)", [&](const httplib::Request&, httplib::Response& response) {
        if (current->zip) response.set_content(current->zip(), "application/zip");
        else response.status = 404;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        EXPECT_EQ(installer().install(c.version, root()), c.failure);
        expectUntouched();
        EXPECT_FALSE(fsys::exists(root().parent_path() / "evil"));
        EXPECT_TRUE(fsys::is_empty(outside));
    }
}

TEST_F(InstallerTest, AnUnsignedRunningCopyNeverReplacesItself) {
    host.serve("/v0.2.0/Tamo.zip", zipOf(release("tamo 0.2.0")));
    fsys::remove(root() / "MANIFEST.sig");
    EXPECT_EQ(installer().install("0.2.0", root()), "not a signed release");
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "old");
    EXPECT_TRUE(leftovers(root().parent_path()).empty());
}

TEST_F(InstallerTest, AnUnwritableInstallFolderHasNoFolderToDownloadTo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    host.serve("/v0.2.0/Tamo.zip", zipOf(release("tamo 0.2.0")));
    fsys::permissions(root().parent_path(), fsys::perms(0555));
    EXPECT_FALSE(Installer::writable(root()));
    EXPECT_EQ(installer().install("0.2.0", root()), "no folder to download to");
    fsys::permissions(root().parent_path(), fsys::perms(0755));
    expectUntouched();
}

TEST(UpdateServerLatest, ReadsOnlyAVersionFromAPlainAnswer) {
    UpdateHost host;
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    host.serve("/ok/latest", "0.2.0\n", "text/plain");
    host.serve("/html/latest", "<html>Not found</html>", "text/html");
    host.serve("/elsewhere/latest", "0.3.0", "text/plain");
    host.server().Get("/missing/latest", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    host.server().Get("/moved/latest", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/elsewhere/latest", 302);
    });
    host.server().Get("/slow/latest", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return done; });
        response.set_content("0.2.0", "text/plain");
    });
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/ok", "0.2.0"}, {"/html", std::nullopt}, {"/missing", std::nullopt},
        {"/moved", std::nullopt}, {"/slow", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        // Only the slow answer may run out of time, however busy the machine.
        const auto limit = path == "/slow" ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(60000);
        const UpdateServer server{host.base() + path, limit};
        EXPECT_EQ(server.latest(), expected) << path;
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
}

TEST(Manifest, MatchesTheTreeExactly) {
    Scratch scratch;
    SigningKey key;
    const fsys::path root = scratch.path() / "Tamo";
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::string publicKey;
        bool genuine;
    };
    const std::vector<Case> cases{
        {"as signed", [] {}, key.publicHex(), true},
        {"another key", [] {}, SigningKey().publicHex(), false},
        {"no key built in", [] {}, "", false},
        {"a file added", [&] { writeFile(root / "share/tamo/extra", "x"); }, key.publicHex(), false},
        {"a listed file gone", [&] { fsys::remove(root / "share/tamo/x"); }, key.publicHex(), false},
        {"a file changed", [&] { writeFile(root / "share/tamo/x", "y"); }, key.publicHex(), false},
        {"a mode changed", [&] { fsys::permissions(root / "bin/tamo", fsys::perms(0700)); }, key.publicHex(), false},
        {"a symbolic link", [&] { fsys::create_symlink("/etc/passwd", root / "share/link"); }, key.publicHex(), false},
        {"the manifest edited", [&] { writeFile(root / "MANIFEST", readFile(root / "MANIFEST") + "\n"); }, key.publicHex(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(root);
        makeTree(root, "tamo 0.1.0");
        sign(root, key);
        c.damage();
        EXPECT_EQ(Manifest::isGenuine(root, c.publicKey), c.genuine);
    }
}

TEST(Manifest, RefusesSetIdBitsEvenWhenListed) {
    Scratch scratch;
    SigningKey key;
    const fsys::path root = scratch.path() / "Tamo";
    makeTree(root, "tamo 0.1.0");
    fsys::permissions(root / "bin/tamo", fsys::perms(04755));
    sign(root, key);
    EXPECT_FALSE(Manifest::isGenuine(root, key.publicHex()));
}

TEST(Relaunch, StartsTheProgramOnceTheOldProcessHasEnded) {
    Scratch scratch;
    const fsys::path root = scratch.path() / "Tamo";
    const fsys::path marker = scratch.path() / "relaunched";
    writeFile(root / "bin/tamo", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n", fsys::perms(0755));
    const pid_t old = ::fork();
    if (old == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(Installer::relaunch(old, root));
    // The old process still runs: the new copy must wait for it.
    EXPECT_FALSE(fsys::exists(marker));
    ::kill(old, SIGTERM);
    ::waitpid(old, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fsys::exists(marker) || readFile(marker).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never relaunched";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(readFile(marker), (root / "bin/tamo").string() + "\n");
}
