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
    bindsThenListens,     // its socket shows, refusing, until the test lets it listen
    endsAfterBinding,     // leaves a socket file nobody listens on, and ends
    endsAtOnce,
};

// A pipe the test and the forked server take turns on.
class Handshake {
public:
    Handshake() {
        if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~Handshake() {
        for (const int end : ends_)
            if (end >= 0) ::close(end);
    }
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;
    explicit operator bool() const { return ends_[0] >= 0; }
    // After the fork each side keeps only its own end, so a side that ends
    // without signalling ends the other's wait instead of hanging it.
    void keepReading() { closeEnd(1); }
    void keepWriting() { closeEnd(0); }
    void signal() const {
        const char byte = 1;
        while (::write(ends_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    // False when the other side ended without signalling.
    bool await() const {
        char byte = 0;
        ssize_t got = 0;
        while ((got = ::read(ends_[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        return got == 1;
    }

private:
    void closeEnd(int end) {
        if (ends_[end] >= 0) ::close(ends_[end]);
        ends_[end] = -1;
    }

    int ends_[2];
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
    // `bound` is signalled once the socket is bound; `listen` is awaited
    // before listening (bindsThenListens only).
    FakeServer(FakeServerAct act, const fs::path& socket, const fs::path& notify, Handshake* bound = nullptr,
               Handshake* listen = nullptr) {
        const sockaddr_un socketAddress = unixAddress(socket);
        const sockaddr_un notifyAddress = unixAddress(notify);
        pid_ = ::fork();
        if (pid_ == 0) act_(act, socketAddress, notifyAddress, bound, listen);
        if (bound != nullptr) bound->keepReading();
        if (listen != nullptr) listen->keepWriting();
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
    [[noreturn]] static void act_(FakeServerAct act, const sockaddr_un& socketAddress, const sockaddr_un& notifyAddress,
                                  Handshake* bound, Handshake* listen) {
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
            if (act == FakeServerAct::bindsThenListens) {
                bound->keepWriting();
                listen->keepReading();
                bound->signal();
                if (!listen->await()) ::_exit(6);
            }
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
        ReadinessCase{"SocketNobodyListensOnThenEnd", FakeServerAct::endsAfterBinding, ServerReadiness::Outcome::exited},
        ReadinessCase{"EndsAtOnce", FakeServerAct::endsAtOnce, ServerReadiness::Outcome::exited}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return std::string(info.param.name); });

// A socket that shows before its server listens is not yet a served one:
// with no time left the wait gives up rather than taking it; once the server
// listens, the next wait ends on it.
TEST(ServerReadinessSocketFirst, ASocketRefusingUntilItsServerListensIsWaitedFor) {
    ReadinessFolder folder;
    const fs::path socket = folder.path() / "native";
    ServerReadiness readiness(folder.path() / "notify", socket);
    ASSERT_TRUE(readiness);
    Handshake bound;
    Handshake listen;
    ASSERT_TRUE(bound && listen) << std::strerror(errno);
    FakeServer server(FakeServerAct::bindsThenListens, socket, folder.path() / "notify", &bound, &listen);
    ASSERT_GT(server.pid(), 0) << std::strerror(errno);
    ASSERT_TRUE(bound.await());
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_EQ(readiness.wait(server.pid(), std::chrono::milliseconds(0)), ServerReadiness::Outcome::timedOut);
    listen.signal();
    EXPECT_EQ(readiness.wait(server.pid(), std::chrono::seconds(60)), ServerReadiness::Outcome::listening);
}

TEST(ServerReadinessSetup, NoNotifySocketWhereThePathCannotBeBound) {
    ReadinessFolder folder;
    ServerReadiness readiness(folder.path() / "missing-folder" / "notify", folder.path() / "native");
    EXPECT_FALSE(readiness);
}

}  // namespace
