// The power-off watch against a private message bus standing in for the
// system bus, with a stand-in for logind on it: the watch holds a delay lock,
// runs its handler when the power-off starts and then lets it go, and holds a
// fresh lock after a cancelled power-off.
#include "support/pulse/PulseDaemon.h"
#include "tamo/app/ShutdownWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace tamo;
using tamo::testing::ChildProcess;
using tamo::testing::eventually;
namespace fs = std::filesystem;

constexpr const char* loginService = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* loginManager = "org.freedesktop.login1.Manager";

// logind's Inhibit: each lock is the write end of a pipe whose read end stays
// here, so the test sees when every copy of the lock has been closed.
class FakeLogin : public QDBusVirtualObject {
public:
    ~FakeLogin() override {
        for (int fd : readEnds_) ::close(fd);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Inhibit") return false;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        const QDBusUnixFileDescriptor lock(ends[1]);  // holds its own copy
        ::close(ends[1]);
        {
            std::lock_guard guard(mutex_);
            readEnds_.push_back(ends[0]);
            QStringList arguments;
            for (const auto& argument : message.arguments()) arguments << argument.toString();
            requests_.push_back(arguments.join('|').toStdString());
        }
        connection.send(message.createReply(QVariant::fromValue(lock)));
        return true;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.login1.Manager\">"
            "<method name=\"Inhibit\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"h\" direction=\"out\"/></method>"
            "<signal name=\"PrepareForShutdown\"><arg type=\"b\"/></signal></interface>");
    }

    std::vector<std::string> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    // Whether lock `index` was handed out and every copy of it is closed.
    bool released(std::size_t index) const {
        std::lock_guard guard(mutex_);
        if (index >= readEnds_.size()) return false;
        pollfd entry{readEnds_[index], POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP);
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> readEnds_;
    std::vector<std::string> requests_;
};

// The stand-in serves from a thread of its own, since the watch's calls
// block the main thread until they are answered.
class LoginThread : public QThread {
public:
    explicit LoginThread(QString address) : address_(std::move(address)) {}

    FakeLogin* login() const { return login_.load(); }
    bool serving() const { return serving_.load(); }
    void announce(bool starting) const {
        auto message = QDBusMessage::createSignal(loginPath, loginManager, "PrepareForShutdown");
        message << starting;
        QDBusConnection(connectionName).send(message);
    }

protected:
    void run() override {
        {
            auto bus = QDBusConnection::connectToBus(address_, connectionName);
            FakeLogin login;
            login_ = &login;
            serving_ = bus.isConnected() && bus.registerVirtualObject(loginPath, &login) &&
                       bus.registerService(loginService);
            exec();
            bus.unregisterObject(loginPath);
            login_ = nullptr;
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }

private:
    static constexpr const char* connectionName = "fake-login1";
    QString address_;
    std::atomic<FakeLogin*> login_{nullptr};
    std::atomic<bool> serving_{false};
};

bool spinUntil(const std::function<bool()>& done) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// The process's system bus connection is made once and kept, so the bus it
// reaches is one private daemon for the whole test program.
class PrivateSystemBus {
public:
    static PrivateSystemBus& shared() {
        static PrivateSystemBus bus;
        return bus;
    }
    bool running() const { return daemon_ != nullptr; }
    const std::string& address() const { return address_; }

private:
    PrivateSystemBus() {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
        std::string pattern = (fs::temp_directory_path() / "tamo-bus-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        const fs::path socket = folder_ / "system_bus";
        address_ = "unix:path=" + socket.string();
        daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
        if (!eventually([&] { return fs::exists(socket); })) daemon_.reset();
        else ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() {
        daemon_.reset();
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
};

// The stand-in's thread, stopped however the test ends.
struct Serving {
    explicit Serving(LoginThread& thread) : thread(thread) { thread.start(); }
    ~Serving() {
        thread.quit();
        thread.wait();
    }
    LoginThread& thread;
};

TEST(ShutdownWatch, HoldsADelayLockAndLetsItGoOnceTheRecordingIsStopped) {
    const auto& bus = PrivateSystemBus::shared();
    if (!bus.running()) GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";

    int argc = 1;
    char name[] = "shutdown";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    LoginThread logind(QString::fromStdString(bus.address()));
    Serving serving(logind);
    ASSERT_TRUE(eventually([&] { return logind.serving(); }));

    int stops = 0;
    ShutdownWatch watch([&] { ++stops; });
    ASSERT_TRUE(watch.watching());
    FakeLogin& login = *logind.login();
    EXPECT_EQ(login.requests(), std::vector<std::string>{"shutdown|Tamo|Closing the recording in progress|delay"});
    EXPECT_FALSE(login.released(0)) << "the delay lock is held";

    logind.announce(true);
    EXPECT_TRUE(spinUntil([&] { return stops == 1; }));
    EXPECT_TRUE(eventually([&] { return login.released(0); })) << "the power-off may go on";

    // A cancelled power-off: a new lock for the next one, and no stop.
    logind.announce(false);
    EXPECT_TRUE(spinUntil([&] { return login.requests().size() == 2; }));
    EXPECT_FALSE(login.released(1));
    EXPECT_EQ(stops, 1);
}

}  // namespace
