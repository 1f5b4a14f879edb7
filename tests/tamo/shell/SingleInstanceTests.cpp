// One running copy per user: the lock and the socket live in a folder only
// the user can enter, never under a name in the shared temporary folder.
#include "tamo/core/TestHome.h"
#include "tamo/shell/SingleInstance.h"
#include "tamo/ui/UiTestSupport.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using tamo::shell::SingleInstance;
namespace fs = std::filesystem;

QString instanceText(const fs::path& path) { return QString::fromStdString(path.string()); }

// A second copy made like the first reaches it: it returns false and the
// first one is asked for its notes.
void expectSecondCopyReachesFirst(const std::function<std::unique_ptr<SingleInstance>()>& make) {
    int opened = 0;
    auto first = make();
    first->onOpenNotes = [&] { ++opened; };
    ASSERT_TRUE(first->claim());
    auto second = make();
    EXPECT_FALSE(second->claim());
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 60000));
}

// What a copy that was killed leaves: a socket nobody listens on.
void leaveDeadSocket(const fs::path& path) {
    const int handle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(handle);
}

// The id of a process that has ended.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(SingleInstance, ASecondCopyReachesTheFirstThroughTheRuntimeFolder) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    const fs::path runtime = home.root() / "runtime";
    expectSecondCopyReachesFirst([] { return std::make_unique<SingleInstance>(); });
    // The lock and the socket lie side by side in a folder of the user's alone.
    SingleInstance probe;
    EXPECT_EQ(probe.socketPath(), instanceText(runtime / "tamo.socket"));
    struct stat status {};
    ASSERT_EQ(::stat(runtime.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Once the first copy has gone, the next one runs.
    EXPECT_TRUE(probe.claim());
}

TEST(SingleInstance, AForeignEntryOfTheOldNameInTheTemporaryFolderChangesNothing) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    const fs::path temporary = home.root() / "tmp";
    fs::create_directories(temporary);
    velora::testing::ScopedEnvironment environment;
    environment.set("TMPDIR", temporary.string());
    const fs::path oldName = temporary / ("tamo-" + std::to_string(::getuid()));

    // Another user's program listening where copies used to meet.
    QLocalServer foreign;
    ASSERT_TRUE(foreign.listen(instanceText(oldName)));
    expectSecondCopyReachesFirst([] { return std::make_unique<SingleInstance>(); });
    EXPECT_FALSE(foreign.hasPendingConnections());
    // Its socket is still its own: a caller there reaches it, not a copy of Tamo.
    QLocalSocket caller;
    caller.connectToServer(instanceText(oldName));
    ASSERT_TRUE(caller.waitForConnected(60000));
    EXPECT_TRUE(foreign.waitForNewConnection(60000));
    caller.disconnectFromServer();
    foreign.close();

    // An entry of that name nobody can remove.
    fs::create_directories(oldName / "held");
    expectSecondCopyReachesFirst([] { return std::make_unique<SingleInstance>(); });
    EXPECT_TRUE(fs::is_directory(oldName / "held"));
    // Nothing else was made in the temporary folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(temporary), fs::directory_iterator()), 1);
}

TEST(SingleInstance, TheLockAndSocketOfAKilledCopyAreReplaced) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    const fs::path runtime = home.root() / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    leaveDeadSocket(runtime / "tamo.socket");
    tamo::testing::writeFile(runtime / "tamo.lock", std::to_string(endedProcess()) + "\ntamo\n" +
                                                         QSysInfo::machineHostName().toStdString() + "\n");
    expectSecondCopyReachesFirst([] { return std::make_unique<SingleInstance>(); });
}

TEST(SingleInstance, WithoutARuntimeFolderAFolderOfTheUsersOwnUnderTheCache) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    velora::testing::ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR").set("TMPDIR", (home.root() / "tmp").string());
    const fs::path own = home.root() / "cache" / "tamo-runtime";
    EXPECT_EQ(SingleInstance::defaultFolder(), instanceText(own));
    expectSecondCopyReachesFirst([] { return std::make_unique<SingleInstance>(); });
    struct stat status {};
    ASSERT_EQ(::stat(own.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(home.root() / "tmp"));

    // A relative runtime folder is ignored, as the base directory rules say,
    // and so is one other users may enter or that is not a folder.
    environment.set("XDG_RUNTIME_DIR", "run/user");
    EXPECT_EQ(SingleInstance::defaultFolder(), instanceText(own));
    const fs::path shared = home.root() / "shared-runtime";
    ::mkdir(shared.c_str(), 0755);
    ::chmod(shared.c_str(), 0755);
    environment.set("XDG_RUNTIME_DIR", shared.string());
    EXPECT_EQ(SingleInstance::defaultFolder(), instanceText(own));
    tamo::testing::writeFile(home.root() / "a-file", "x");
    environment.set("XDG_RUNTIME_DIR", (home.root() / "a-file").string());
    EXPECT_EQ(SingleInstance::defaultFolder(), instanceText(own));
    // A missing one that cannot be made (its parent is a file) is no better.
    environment.set("XDG_RUNTIME_DIR", (home.root() / "a-file" / "runtime").string());
    EXPECT_EQ(SingleInstance::defaultFolder(), instanceText(own));
    // A missing one that can be made is made and used.
    const fs::path fresh = home.root() / "fresh-runtime";
    environment.set("XDG_RUNTIME_DIR", fresh.string());
    EXPECT_EQ(SingleInstance::defaultFolder(), instanceText(fresh));
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(SingleInstance, AFolderOthersCanEnterOrThatIsNotTheUsersIsRefused) {
    tamo::testing::ensureApp();
    tamo::testing::TestHome home;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string says;
    };
    const std::vector<Case> cases{
        {"open to the group", [](const fs::path& folder) { ::mkdir(folder.c_str(), 0750); ::chmod(folder.c_str(), 0750); },
         "is open to other users (mode 0750); it must be 0700"},
        {"open to all", [](const fs::path& folder) { ::mkdir(folder.c_str(), 0777); ::chmod(folder.c_str(), 01777); },
         "is open to other users (mode 1777); it must be 0700"},
        {"a file", [](const fs::path& folder) { tamo::testing::writeFile(folder, "x"); }, "is not a folder"},
        {"a link to a private folder",
         [&home](const fs::path& folder) {
             ::mkdir((home.root() / "private").c_str(), 0700);
             fs::create_directory_symlink(home.root() / "private", folder);
         },
         "is not a folder"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home.root() / ("folder-" + std::to_string(++number));
        c.make(folder);
        SingleInstance refused(instanceText(folder), "tamo.socket");
        try {
            refused.claim();
            ADD_FAILURE() << "claimed";
        } catch (const SingleInstance::Refused& error) {
            EXPECT_EQ(std::string(error.what()),
                      "the folder for Tamo's lock and socket, " + folder.string() + ", " + c.says);
        }
        EXPECT_FALSE(fs::exists(folder / "tamo.lock"));
    }
    // Only the superuser can give a folder away.
    if (::getuid() != 0) return;
    const fs::path given = home.root() / "given";
    ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
    ASSERT_EQ(::chown(given.c_str(), 65534, 65534), 0);
    SingleInstance refused(instanceText(given), "tamo.socket");
    EXPECT_THROW(refused.claim(), SingleInstance::Refused);
}
