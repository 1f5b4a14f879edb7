/*
 * Exercises the update path against a local HTTP host: asking for the latest version, downloading
 * a release, unpacking and verifying it, swapping it into the installed tree and starting the new
 * copy. The fixture signs an old tree as the installation, and release() makes newer trees signed
 * with the same key, which tests then zip and serve, often after spoiling them. Failures are
 * expected to leave the installed tree and its surroundings as they were. Later tests call
 * Manifest, ReleaseArchive, UpdateServer and Installer::relaunch directly, to pin down rules that
 * a whole install would blur.
 */
#include "ReleaseFixture.h"

#include "tamo/update/Installer.h"
#include "tamo/update/Manifest.h"
#include "tamo/update/ReleaseArchive.h"
#include "tamo/update/UpdateServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace tamo::update;
using namespace tamo::update::testing;

namespace installer_test_fixture {

// Looks at direct entries of the folder only, by the prefix of the installer's work folders; an
// empty result means it cleaned up after itself. The folder must exist, or the iterator throws.
std::vector<std::string> leftovers(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".tamo-update-")) names.push_back(entry.path().filename());
    return names;
}

// Gives each test a signed installation of its own, a key and a host to serve releases from. The
// file share/tamo/x tells the trees apart: "old" when installed, "new" in a release.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree has to be complete before it is signed, since a file added or changed
        // afterwards makes it not genuine. The snapshot comes last, because it includes the
        // manifest that signing writes.
        makeTree(root(), "tamo 0.1.0", "old");
        sign(root(), key);
        installed = manifestOf(root()) + readFile(root() / "share/tamo/x");
    }

    // The installation has a parent folder of its own, apart from the release trees, so whatever
    // the installer leaves beside it stands out.
    fsys::path root() const { return scratch.path() / "opt" / "Tamo"; }

    // A signed release tree answering `answer`, made outside the install.
    std::vector<ZipEntry> release(const std::string& answer) {
        // The counter gives release-1, release-2 and so on, so a test that calls this repeatedly
        // never mixes the files of two trees.
        const fsys::path tree = scratch.path() / ("release-" + std::to_string(++releases));
        makeTree(tree, answer, "new");
        sign(tree, key);
        return entriesOf(tree);
    }

    // Passes the public half of the key that signs the trees, so whatever sign() made with it is
    // accepted.
    Installer installer() const { return Installer{UpdateServer{host.base(), std::chrono::seconds(60), std::chrono::seconds(120)}, key.publicHex()}; }

    // Compares the manifest and the content of x with the snapshot, then checks the whole tree
    // against its signature, which covers the files that the snapshot leaves out. Last, no work
    // folder may remain beside the root.
    void expectUntouched() {
        EXPECT_EQ(manifestOf(root()) + readFile(root() / "share/tamo/x"), installed);
        EXPECT_TRUE(Manifest::isGenuine(root(), key.publicHex()));
        EXPECT_TRUE(leftovers(root().parent_path()).empty());
    }

    Scratch scratch;
    SigningKey key;
    UpdateHost host;
    // The manifest followed by the content of share/tamo/x, as they were right after SetUp.
    std::string installed;
    int releases = 0;
};

}  // namespace installer_test_fixture

using namespace installer_test_fixture;

TEST_F(InstallerTest, InstallsASignedReleaseInPlaceAndCleansUp) {
    host.serve("/v0.2.0/Tamo.zip", zipOf(release("tamo 0.2.0")));
    // An empty result means success; otherwise install() returns the name of the step that failed.
    // The version also forms the path: "0.2.0" is fetched from /v0.2.0/Tamo.zip.
    EXPECT_EQ(installer().install("0.2.0", root()), std::nullopt);
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "new");
    EXPECT_TRUE(Manifest::isGenuine(root(), key.publicHex()));
    EXPECT_TRUE(leftovers(root().parent_path()).empty());
}

TEST_F(InstallerTest, FollowsARedirectToTheRelease) {
    host.serve("/files/Tamo.zip", zipOf(release("tamo 0.2.0")));
    // Downloads follow a redirect, unlike the question for the latest version, which the test of
    // latest() shows refusing one.
    host.server().Get("/v0.2.0/Tamo.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/files/Tamo.zip", 302);
    });
    EXPECT_EQ(installer().install("0.2.0", root()), std::nullopt);
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "new");
}

// Every failing step leaves the installed tree as it was and removes the
// folder it downloaded into.
TEST_F(InstallerTest, EachFailingStepNamesItselfAndTouchesNothing) {
    // Target of the absolute path and of the symbolic link below. It must stay empty, or an entry
    // has escaped the folder it was unpacked into.
    const fsys::path outside = scratch.path() / "outside";
    fsys::create_directories(outside);
    struct Case {
        std::string name;
        std::function<std::string()> zip;  // empty: nothing served
        std::string version;
        std::string failure;
    };
    // The rows follow the order of the steps: download, unzip, signature, version. Apart from the
    // first, second and last they start from a good release and spoil one thing, so nothing else
    // can explain the refusal. Asking for "1.2" while the program answers "tamo 1.2.0" shows that
    // the version must match as a whole and not as a prefix.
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
             // Put first, so the bad path comes ahead of every good entry; the dot-dot case has it
             // last.
             entries.insert(entries.begin(), ZipEntry::file((outside / "absolute").string(), "evil"));
             return zipOf(entries);
         },
         "0.2.0", "unzip"},
        {"symbolic link out of the tree",
         [&] {
             auto entries = release("tamo 0.2.0");
             // The file after the link goes through it: if the link were created and followed,
             // evil would land in outside.
             entries.push_back(ZipEntry::link("Tamo/share/out", outside.string()));
             entries.push_back(ZipEntry::file("Tamo/share/out/evil", "evil"));
             return zipOf(entries);
         },
         "0.2.0", "unzip"},
        {"byte changed after signing",
         [&] {
             auto entries = release("tamo 0.2.0");
             // Flipping the lowest bit turns "new" into "oew". The length stays the same, so only
             // the content can give the change away.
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
    // One handler serves all rows and looks here when a request arrives, so this must point at the
    // row before install() is called.
    const Case* current = nullptr;
    // The pattern accepts any version without a slash, so it answers for both 0.2.0 and 1.2.
    host.server().Get(R"(/v[^/]+/Tamo\.zip)", [&](const httplib::Request&, httplib::Response& response) {
        if (current->zip) response.set_content(current->zip(), "application/zip");
        else response.status = 404;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        EXPECT_EQ(installer().install(c.version, root()), c.failure);
        expectUntouched();
        // The work folder lies beside the root, so "../evil" taken from it would end up in the
        // root's parent.
        EXPECT_FALSE(fsys::exists(root().parent_path() / "evil"));
        EXPECT_TRUE(fsys::is_empty(outside));
    }
}

TEST_F(InstallerTest, AnUnsignedRunningCopyNeverReplacesItself) {
    host.serve("/v0.2.0/Tamo.zip", zipOf(release("tamo 0.2.0")));
    // The offered release is good; what is missing is the signature of the copy already installed.
    // That is also why expectUntouched() cannot be used below: this tree is no longer genuine.
    fsys::remove(root() / "MANIFEST.sig");
    EXPECT_EQ(installer().install("0.2.0", root()), "not a signed release");
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "old");
    EXPECT_TRUE(leftovers(root().parent_path()).empty());
}

TEST_F(InstallerTest, AnUnwritableInstallFolderHasNoFolderToDownloadTo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    host.serve("/v0.2.0/Tamo.zip", zipOf(release("tamo 0.2.0")));
    // Takes write permission from the parent, not from the root itself, because the work folder is
    // created beside the root.
    fsys::permissions(root().parent_path(), fsys::perms(0555));
    EXPECT_FALSE(Installer::writable(root()));
    EXPECT_EQ(installer().install("0.2.0", root()), "no folder to download to");
    // Without write permission nothing in this folder could be deleted later. The checks above use
    // EXPECT, which does not leave the test, so this line is reached even when they fail.
    fsys::permissions(root().parent_path(), fsys::perms(0755));
    expectUntouched();
}

TEST(UpdateServerLatest, ReadsOnlyAVersionFromAPlainAnswer) {
    UpdateHost host;
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    // The line break at the end is not part of the version: latest() is expected to return
    // "0.2.0".
    host.serve("/ok/latest", "0.2.0\n", "text/plain");
    host.serve("/html/latest", "<html>Not found</html>", "text/html");
    host.serve("/elsewhere/latest", "0.3.0", "text/plain");
    host.server().Get("/missing/latest", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    // The target holds a valid version, so an empty answer can only mean that the redirect was not
    // followed.
    host.server().Get("/moved/latest", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/elsewhere/latest", 302);
    });
    host.server().Get("/slow/latest", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        // Holds the answer back until the end of the test, so the client's limit of one second is
        // bound to run out first.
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
        // Set under the mutex that the waiting handler uses; otherwise the handler could miss the
        // change and its thread would wait on.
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
        // Runs after signing, so the manifest still describes the tree as it was before.
        std::function<void()> damage;
        std::string publicKey;
        bool genuine;
    };
    // Both directions count: an unlisted file is as wrong as a missing one. Mode 0700 gives others
    // less than before and still fails, since the mode must equal the listed one. A single line
    // break added to the manifest breaks the signature over its bytes.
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
        // Starts from nothing, because damage such as an added file would otherwise survive into
        // the next row.
        fsys::remove_all(root);
        makeTree(root, "tamo 0.1.0");
        sign(root, key);
        c.damage();
        EXPECT_EQ(Manifest::isGenuine(root, c.publicKey), c.genuine);
    }
}

// Another user must not be able to change the program: set-id bits, and
// group or other write on any file or folder (the root included), make a
// tree not genuine even when the manifest lists them.
TEST(Manifest, RefusesUnsafeModesEvenWhenListed) {
    Scratch scratch;
    SigningKey key;
    const fsys::path root = scratch.path() / "Tamo";
    // Set-user-id, set-group-id, write for the group, write for others, and the sticky bit, which
    // is refused as well.
    const std::vector<std::pair<std::string, unsigned>> files{
        {"bin/tamo", 04755}, {"bin/tamo", 02755}, {"bin/tamo", 0775}, {"share/tamo/x", 0646}, {"share/tamo/x", 01644}};
    for (const auto& [file, mode] : files) {
        // The mode is printed in decimal: 04755 appears in the trace as 2541.
        SCOPED_TRACE(file + " " + std::to_string(mode));
        fsys::remove_all(root);
        makeTree(root, "tamo 0.1.0");
        // Set before signing, so the manifest agrees with the file and the mode itself is the
        // reason for the refusal.
        fsys::permissions(root / file, fsys::perms(mode));
        sign(root, key);
        EXPECT_FALSE(Manifest::isGenuine(root, key.publicHex()));
    }
    for (const std::string folder : {"", "bin", "share", "share/tamo"}) {
        for (const unsigned mode : {0777u, 0775u, 0757u, 02755u}) {
            SCOPED_TRACE("folder '" + folder + "' " + std::to_string(mode));
            fsys::remove_all(root);
            makeTree(root, "tamo 0.1.0");
            sign(root, key);
            // Proves the tree genuine first, so the change of the folder's mode is the one thing
            // that can turn the result.
            EXPECT_TRUE(Manifest::isGenuine(root, key.publicHex()));
            fsys::permissions(folder.empty() ? root : root / folder, fsys::perms(mode));
            EXPECT_FALSE(Manifest::isGenuine(root, key.publicHex()));
        }
    }
}

// Reads the mode of the path itself, without following a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits: 0100755 becomes 0755. If lstat() fails, the zeroed
// struct gives 0, which matches none of the modes expected here.
unsigned modeOf(const fsys::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Whatever modes the zip holds, and whatever the umask, nothing unpacked is
// writable by others or carries a set-id bit.
TEST(ReleaseArchive, NeverRestoresModesBeyond0755) {
    Scratch scratch;
    const fsys::path zip = scratch.path() / "Tamo.zip";
    const fsys::path folder = scratch.path() / "out";
    fsys::create_directories(folder);
    // Tamo/share, Tamo/deep and Tamo/deep/er have no entries of their own, so extract() must
    // create them on the way to their files.
    writeFile(zip, zipOf({ZipEntry::folder("Tamo/", 0777), ZipEntry::folder("Tamo/bin/", 02777),
                          ZipEntry::file("Tamo/bin/tamo", "x", 04777), ZipEntry::file("Tamo/share/open", "x", 0666),
                          ZipEntry::file("Tamo/share/own", "x", 0600), ZipEntry::file("Tamo/deep/er/file", "x", 0644)}));
    const mode_t umask = ::umask(0);  // folders made on the way must not come out 0777
    const bool extracted = ReleaseArchive::extract(zip, folder);
    ::umask(umask);
    // Checked after the umask is put back: it belongs to the whole process, and a failed ASSERT
    // leaves the test at once, so later tests would run with 0.
    ASSERT_TRUE(extracted);
    // The results equal the stored mode masked with 0755: 04777 gives 0755, 0666 gives 0644, and
    // 0600 stays as it is.
    const std::vector<std::pair<std::string, unsigned>> modes{
        {"Tamo", 0755},       {"Tamo/bin", 0755},      {"Tamo/bin/tamo", 0755}, {"Tamo/share", 0755},
        {"Tamo/share/open", 0644}, {"Tamo/share/own", 0600}, {"Tamo/deep", 0755},  {"Tamo/deep/er", 0755},
        {"Tamo/deep/er/file", 0644}};
    for (const auto& [path, mode] : modes) EXPECT_EQ(modeOf(folder / path), mode) << path;
}

// A genuine release whose zip asks for folders writable by all installs with
// safe modes, and stays genuine.
TEST_F(InstallerTest, ASignedReleaseWithWorldWritableFoldersInstallsThemAs0755) {
    auto entries = release("tamo 0.2.0");
    // Changes the modes in the zip and not in the signed tree, so the manifest still lists the
    // proper ones. Unpacking turns 06755 into 0755, which is why the installed copy matches its
    // manifest again.
    for (ZipEntry& entry : entries) {
        if (entry.kind == ZipEntry::Kind::folder) entry.mode = 0777;
        if (entry.name == "Tamo/bin/tamo") entry.mode = 06755;
    }
    host.serve("/v0.2.0/Tamo.zip", zipOf(entries));
    EXPECT_EQ(installer().install("0.2.0", root()), std::nullopt);
    EXPECT_EQ(readFile(root() / "share/tamo/x"), "new");
    for (const char* folder : {"", "bin", "share", "share/tamo"}) EXPECT_EQ(modeOf(root() / folder), 0755u) << folder;
    EXPECT_EQ(modeOf(root() / "bin/tamo"), 0755u);
    EXPECT_TRUE(Manifest::isGenuine(root(), key.publicHex()));
}

// The manifest is read from the zip and verified before anything is
// written; then only what it lists is, each file against its digest.
TEST_F(InstallerTest, TheManifestIsCheckedBeforeAnythingIsWritten) {
    const fsys::path folder = scratch.path() / "unpack";
    const fsys::path zip = scratch.path() / "Tamo.zip";
    struct Case {
        std::string name;
        std::function<std::vector<ZipEntry>()> entries;
        // The cases set two refusals apart: notGenuine for a bad signature or content the manifest
        // does not cover, unreadable for a zip whose entries are themselves unacceptable, such as
        // a repeated name or a path leading out.
        ReleaseArchive::Unpacked outcome;
        bool writes;  // whether anything may have been written before the refusal
    };
    // The unlisted entries come last, so listed files may be on disk by the time they are refused.
    // The repeated name and the dot-dot path are last too, yet nothing may be written: the names
    // have to be checked before the first file is made.
    const std::vector<Case> cases{
        {"as signed", [&] { return release("tamo 0.2.0"); }, ReleaseArchive::Unpacked::release, true},
        {"no signature",
         [&] {
             auto entries = release("tamo 0.2.0");
             std::erase_if(entries, [](const ZipEntry& entry) { return entry.name == "Tamo/MANIFEST.sig"; });
             return entries;
         },
         ReleaseArchive::Unpacked::notGenuine, false},
        {"signed by someone else",
         [&] {
             auto entries = release("tamo 0.2.0");
             // Signs the unchanged manifest with a different key, so the signature is well formed
             // and fits the text; it fails because the installer's key did not make it.
             const SigningKey other;
             std::string manifest;
             for (const ZipEntry& entry : entries)
                 if (entry.name == "Tamo/MANIFEST") manifest = entry.content;
             for (ZipEntry& entry : entries)
                 if (entry.name == "Tamo/MANIFEST.sig") entry.content = other.sign(manifest);
             return entries;
         },
         ReleaseArchive::Unpacked::notGenuine, false},
        {"an entry the manifest does not list",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.push_back(ZipEntry::file("Tamo/share/tamo/extra", std::string(1 << 20, 'x')));
             return entries;
         },
         ReleaseArchive::Unpacked::notGenuine, true},
        {"a file outside the release folder",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.push_back(ZipEntry::file("elsewhere", "x"));
             return entries;
         },
         ReleaseArchive::Unpacked::notGenuine, true},
        {"a second copy of a listed file",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.push_back(ZipEntry::file("Tamo/share/tamo/x", "other"));
             return entries;
         },
         ReleaseArchive::Unpacked::unreadable, false},
        {"an unsafe entry after a valid manifest",
         [&] {
             auto entries = release("tamo 0.2.0");
             entries.push_back(ZipEntry::file("../evil", "evil"));
             return entries;
         },
         ReleaseArchive::Unpacked::unreadable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty folder for each row, or files of an earlier row would spoil the check that
        // nothing was written.
        fsys::remove_all(folder);
        fsys::create_directories(folder);
        writeFile(zip, zipOf(c.entries()));
        EXPECT_EQ(ReleaseArchive::unpackRelease(zip, folder, key.publicHex()), c.outcome);
        if (!c.writes) { EXPECT_TRUE(fsys::is_empty(folder)); }
        // Holds for every row, including those that may write: an entry the manifest does not list
        // never reaches the disk.
        EXPECT_FALSE(fsys::exists(folder / "elsewhere"));
        EXPECT_FALSE(fsys::exists(folder / "Tamo/share/tamo/extra"));
        EXPECT_FALSE(fsys::exists(scratch.path() / "evil"));
    }
}

// A zip may not make more entries or bytes than the limits allow: a listed
// file swapped for a bomb (8 MiB of zeros in a few kilobytes) stops at the
// limit, long before its digest could be compared.
TEST_F(InstallerTest, UnpackingStopsAtTheLimits) {
    const fsys::path folder = scratch.path() / "unpack";
    const fsys::path zip = scratch.path() / "Tamo.zip";
    const fsys::path tree = scratch.path() / "bomb";
    // 8 << 20 is 8,388,608 zero bytes. The tree is signed with them in it, so it is genuine, and a
    // refusal below comes from the limits.
    makeTree(tree, "tamo 0.2.0", std::string(8 << 20, '\0'));
    sign(tree, key);
    writeFile(zip, zipOf(entriesOf(tree)));
    // Makes sure that the zip really is small; the rows that set limits of 1 MiB mean nothing if
    // the zeros were stored uncompressed.
    ASSERT_LT(fsys::file_size(zip), 1u << 20);
    using Limits = ReleaseArchive::Limits;
    struct Case {
        std::string name;
        Limits limits;
        ReleaseArchive::Unpacked outcome;
    };
    // Fields left out keep their defaults. The last two rows differ in the ratio alone: with
    // floorBytes down to 1 MiB, the same 8 MiB are refused at the default ratio and accepted at
    // 4000.
    const std::vector<Case> cases{
        {"the usual limits", Limits{}, ReleaseArchive::Unpacked::release},
        {"fewer entries than the zip holds", Limits{.entries = 4}, ReleaseArchive::Unpacked::unreadable},
        {"fewer bytes than it unpacks to", Limits{.bytes = 1 << 20, .floorBytes = 1 << 20}, ReleaseArchive::Unpacked::unreadable},
        {"more than forty times its size", Limits{.floorBytes = 1 << 20}, ReleaseArchive::Unpacked::unreadable},
        {"a higher ratio allowed", Limits{.floorBytes = 1 << 20, .ratio = 4000}, ReleaseArchive::Unpacked::release},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsys::remove_all(folder);
        fsys::create_directories(folder);
        EXPECT_EQ(ReleaseArchive::unpackRelease(zip, folder, key.publicHex(), c.limits), c.outcome);
        std::error_code error;
        const auto written = fsys::file_size(folder / "Tamo/share/tamo/x", error);
        // After a refusal the file may be missing, which counts as 0 bytes. If it was begun, it
        // must have stopped by 1,048,576 bytes, far below its full size.
        if (c.outcome != ReleaseArchive::Unpacked::release) { EXPECT_LE(error ? 0 : written, std::uintmax_t(1) << 20); }
    }
    fsys::remove_all(folder);
    fsys::create_directories(folder);
    // extract() takes no key and checks no manifest, so the limits have to hold there on their
    // own.
    EXPECT_FALSE(ReleaseArchive::extract(zip, folder, Limits{.entries = 4}));
    fsys::remove_all(folder);
    fsys::create_directories(folder);
    EXPECT_FALSE(ReleaseArchive::extract(zip, folder, Limits{.floorBytes = 1 << 20}));
    // This form of file_size() throws when the file is missing, so extract() must have begun the
    // file and left the part it wrote.
    EXPECT_LE(fsys::file_size(folder / "Tamo/share/tamo/x"), std::uintmax_t(1) << 20);
}

TEST(UpdateServerDownload, StopsAtTheLargestReleaseItAccepts) {
    UpdateHost host;
    Scratch scratch;
    host.serve("/sized/v0.2.0/Tamo.zip", std::string(5000, 'z'));
    // A chunked answer states no length in advance, so the limit has to be applied to the bytes as
    // they arrive. Five blocks of 1000 make the same 5000 bytes as the sized answer.
    host.server().Get("/chunked/v0.2.0/Tamo.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
            const std::string block(1000, 'z');
            for (int i = 0; i < 5; ++i) sink.write(block.data(), block.size());
            sink.done();
            return true;
        });
    });
    for (const std::string path : {"/sized", "/chunked"}) {
        // The maximum is inclusive: 5000 bytes pass at 5000 and fail at 4999.
        for (const std::uint64_t maximum : {std::uint64_t(5000), std::uint64_t(4999)}) {
            SCOPED_TRACE(path + " " + std::to_string(maximum));
            // A name of its own for each run, such as Tamo-4999chunked.zip, so a size left by
            // another run is never measured.
            const fsys::path file = scratch.path() / ("Tamo-" + std::to_string(maximum) + path.substr(1) + ".zip");
            const UpdateServer server{host.base() + path, std::chrono::seconds(60), std::chrono::seconds(60), maximum};
            EXPECT_EQ(server.download("0.2.0", file), maximum == 5000);
            std::error_code error;
            // For a missing file file_size() returns the largest possible value, so this also
            // requires the file to exist after a refused download, cut off at the maximum.
            EXPECT_LE(fsys::file_size(file, error), maximum);
        }
    }
}

// Files closed after writing in one folder, through inotify.
class RelaunchWatch {
public:
    // Non-blocking, so that the reading loop in next() ends once the queue is empty, and closed on
    // exec, so that started programs do not inherit it.
    explicit RelaunchWatch(const fsys::path& folder) : descriptor_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        // A file renamed into the folder counts too, for a writer that prepares it elsewhere.
        // Subfolders are not watched.
        if (descriptor_ >= 0) ::inotify_add_watch(descriptor_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~RelaunchWatch() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    // A copy would close the same descriptor a second time.
    RelaunchWatch(const RelaunchWatch&) = delete;
    RelaunchWatch& operator=(const RelaunchWatch&) = delete;

    // Waits for the next such file; false when `timeout` passes first.
    bool next(std::chrono::milliseconds timeout) {
        pollfd ready{descriptor_, POLLIN, 0};
        // Also false when the watch could not be set up or poll() fails, so the caller gets an
        // answer instead of a hang.
        if (descriptor_ < 0 || ::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return false;
        alignas(inotify_event) char events[4096];
        // Empties the queue, so several events count as one wake-up and later calls wait for
        // something new. The caller must therefore check its own condition again each time.
        while (::read(descriptor_, events, sizeof events) > 0) {
        }
        return true;
    }

private:
    int descriptor_ = -1;
};

TEST(Relaunch, StartsTheProgramOnceTheOldProcessHasEnded) {
    Scratch scratch;
    const fsys::path root = scratch.path() / "Tamo";
    const fsys::path marker = scratch.path() / "relaunched";
    // The script stands in for the program and writes the path it was started by, which shows both
    // that it ran and from where.
    writeFile(root / "bin/tamo", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n", fsys::perms(0755));
    // The child plays the old process: it sleeps until a signal ends it, and would leave through
    // _exit() so as not to run the test program's own cleanup.
    const pid_t old = ::fork();
    if (old == 0) {
        ::pause();
        ::_exit(0);
    }
    // Watched from before the relaunch, so the new copy's write cannot be missed.
    RelaunchWatch written(scratch.path());
    ASSERT_TRUE(Installer::relaunch(old, root));
    // The old process still runs: the new copy must wait for it.
    EXPECT_FALSE(fsys::exists(marker));
    ::kill(old, SIGTERM);
    ::waitpid(old, nullptr, 0);
    // The shell creates the marker before echo fills it, so an empty file means that the write is
    // still under way. Checking before waiting also covers a marker that was finished before this
    // loop began.
    while (!fsys::exists(marker) || readFile(marker).empty()) {
        // The minute only bounds a hang.
        ASSERT_TRUE(written.next(std::chrono::seconds(60))) << "never relaunched";
    }
    // The line break comes from echo.
    EXPECT_EQ(readFile(marker), (root / "bin/tamo").string() + "\n");
}
