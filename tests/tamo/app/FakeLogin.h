// A stand-in for logind on a private message bus that takes the system
// bus's place for the test program (and the programs it starts): Inhibit
// hands out delay locks whose release the test can see, and the test
// announces PrepareForShutdown.
//
//   auto& bus = tamo::testing::PrivateSystemBus::shared();   // sets DBUS_SYSTEM_BUS_ADDRESS
//   tamo::testing::LoginThread logind(QString::fromStdString(bus.address()));
//   tamo::testing::Serving serving(logind);                  // needs a QCoreApplication
//   logind.announce(true);
#pragma once

#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamo::testing {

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
        requested_.notify_all();
        // Wakes the main thread's loop, which may be waiting for this request.
        if (auto* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [] {}, Qt::QueuedConnection);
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
    // Waits until at least `count` locks were asked for.
    void waitForRequests(std::size_t count) const {
        std::unique_lock guard(mutex_);
        requested_.wait(guard, [&] { return requests_.size() >= count; });
    }
    // Waits until lock `index` was handed out and every copy of it is closed:
    // its pipe's read end then reports the hang-up.
    bool waitUntilReleased(std::size_t index) const {
        int end = -1;
        {
            std::unique_lock guard(mutex_);
            requested_.wait(guard, [&] { return readEnds_.size() > index; });
            end = ::dup(readEnds_[index]);
        }
        if (end < 0) return false;
        pollfd entry{end, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {}
        ::close(end);
        return (entry.revents & POLLHUP) != 0;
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
    mutable std::condition_variable requested_;
    std::vector<int> readEnds_;
    std::vector<std::string> requests_;
};

// The stand-in serves from a thread of its own, since the watch's calls
// block the main thread until they are answered.
class LoginThread : public QThread {
public:
    explicit LoginThread(QString address) : address_(std::move(address)) {}

    FakeLogin* login() const { return login_.load(); }
    // Waits until the stand-in has tried to take logind's name; whether it got it.
    bool waitUntilServing() const {
        std::unique_lock guard(startMutex_);
        started_.wait(guard, [&] { return serving_.has_value(); });
        return *serving_;
    }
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
            const bool serving = bus.isConnected() && bus.registerVirtualObject(loginPath, &login) &&
                                 bus.registerService(loginService);
            {
                std::lock_guard guard(startMutex_);
                serving_ = serving;
            }
            started_.notify_all();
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
    mutable std::mutex startMutex_;
    mutable std::condition_variable started_;
    std::optional<bool> serving_;
};

// Runs this thread's Qt events until `done` holds, looking again each time
// the loop has handled what came and is about to sleep: what changes the
// state arrives as an event (a bus message or reply, or the stand-in's wake
// on a request). The bound only guards against a hang: it is far above the
// normal time, so two busy cores still pass.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    if (done()) return true;
    QEventLoop loop;
    const auto looking = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                          &loop, [&] {
                                              if (done()) loop.quit();
                                          });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(looking);
    return done();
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
        std::string pattern = (std::filesystem::temp_directory_path() / ("tamo-bus-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        const std::filesystem::path socket = folder_ / "system_bus";
        const std::filesystem::path printed = folder_ / "address";
        address_ = "unix:path=" + socket.string();
        // The daemon prints its address once it takes connections. Its
        // socket file alone says less: it exists from the bind, before the
        // daemon listens, and a connection made then is refused.
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=" + address_, "--print-address=1"},
            std::vector<std::string>{}, printed);
        if (!eventually(folder_, [&] { return printedAddress(printed); })) daemon_.reset();
        else ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() {
        daemon_.reset();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

    // Whether the daemon's output holds the whole line of its address.
    static bool printedAddress(const std::filesystem::path& output) {
        std::ifstream file(output);
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with("unix:") && !file.eof()) return true;
        }
        return false;
    }

    std::filesystem::path folder_;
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

}  // namespace tamo::testing

// Skips the test when no private bus could be started, unless on CI where it
// fails: CI installs dbus-daemon, so a skip there would hide a broken test.
#define TAMO_REQUIRE_SYSTEM_BUS(bus)                                                     \
    do {                                                                                 \
        if (!(bus).running()) {                                                          \
            if (::tamo::testing::PulseDaemon::onCI())                                    \
                FAIL() << "no dbus-daemon to stand in for the system bus";               \
            GTEST_SKIP() << "no dbus-daemon to stand in for the system bus";             \
        }                                                                                \
    } while (false)
