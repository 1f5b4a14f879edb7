// The wait for a sound server just started, against fake servers (forked
// processes) that show they serve in each way a real one may, or end first.
#include "support/pulse/ServerReadiness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tamo::testing::ServerReadiness;
namespace fs = std::filesystem;

class ReadinessFolder {
public:
    ReadinessFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tamo-readiness-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~ReadinessFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

enum class FakeServerAct {
    listensSilently,      // its socket serves; it never notifies
    notifiesOnly,         // says READY=1, makes no socket
    bindsThenListens,     // its socket shows a moment before it listens
    endsAfterBinding,     // leaves a socket file nobody listens on, and ends
    endsAtOnce,
};

sockaddr_un unixAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A forked process acting a server; killed and reaped when the test ends.
class FakeServer {
public:
    FakeServer(FakeServerAct act, const fs::path& socket, const fs::path& notify) {
        const sockaddr_un socketAddress = unixAddress(socket);
        const sockaddr_un notifyAddress = unixAddress(notify);
        pid_ = ::fork();
        if (pid_ == 0) act_(act, socketAddress, notifyAddress);
    }
    ~FakeServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    pid_t pid() const { return pid_; }

private:
    // Runs in the child: system calls only, then waits to be killed.
    [[noreturn]] static void act_(FakeServerAct act, const sockaddr_un& socketAddress, const sockaddr_un& notifyAddress) {
        const auto* address = reinterpret_cast<const sockaddr*>(&socketAddress);
        if (act == FakeServerAct::endsAtOnce) ::_exit(3);
        if (act == FakeServerAct::notifiesOnly) {
            const int notify = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            constexpr char ready[] = "STATUS=starting\nREADY=1";
            ::sendto(notify, ready, sizeof(ready) - 1, 0, reinterpret_cast<const sockaddr*>(&notifyAddress),
                     sizeof(notifyAddress));
        } else {
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(server, address, sizeof(socketAddress)) != 0) ::_exit(4);
            if (act == FakeServerAct::endsAfterBinding) ::_exit(5);
            if (act == FakeServerAct::bindsThenListens) ::usleep(50'000);
            ::listen(server, 4);
        }
        for (;;) ::pause();
    }

    pid_t pid_ = -1;
};

struct ReadinessCase {
    const char* name;
    FakeServerAct act;
    ServerReadiness::Outcome expected;
};

class ServerReadinessWait : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ServerReadinessWait, EndsOnTheServersFirstSign) {
    ReadinessFolder folder;
    const fs::path socket = folder.path() / "native";
    ServerReadiness readiness(folder.path() / "notify", socket);
    ASSERT_TRUE(readiness);
    FakeServer server(GetParam().act, socket, folder.path() / "notify");
    ASSERT_GT(server.pid(), 0) << std::strerror(errno);
    // The bound only stops a hang: every case ends on an event long before.
    EXPECT_EQ(readiness.wait(server.pid(), std::chrono::seconds(60)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Signs, ServerReadinessWait,
    ::testing::Values(
        ReadinessCase{"SocketAcceptsWithoutNotice", FakeServerAct::listensSilently, ServerReadiness::Outcome::listening},
        ReadinessCase{"NoticeWithoutSocket", FakeServerAct::notifiesOnly, ServerReadiness::Outcome::notified},
        ReadinessCase{"SocketListensAMomentAfterItShows", FakeServerAct::bindsThenListens,
                      ServerReadiness::Outcome::listening},
        ReadinessCase{"SocketNobodyListensOnThenEnd", FakeServerAct::endsAfterBinding, ServerReadiness::Outcome::exited},
        ReadinessCase{"EndsAtOnce", FakeServerAct::endsAtOnce, ServerReadiness::Outcome::exited}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return std::string(info.param.name); });

TEST(ServerReadinessSetup, NoNotifySocketWhereThePathCannotBeBound) {
    ReadinessFolder folder;
    ServerReadiness readiness(folder.path() / "missing-folder" / "notify", folder.path() / "native");
    EXPECT_FALSE(readiness);
}

}  // namespace
