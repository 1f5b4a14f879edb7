#include "tamo/shell/SingleInstance.h"

#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/Log.h"

#include <QDir>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace tamo::shell {

namespace {

const QByteArray openNotes = "notes\n";
constexpr int answerWait = 2000;  // ms a later copy waits for the first one to listen

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why `folder` is no real folder of this user that nobody else may enter
// ("is not a folder", "belongs to user 1001", ...); none when it is one.
std::optional<std::string> whyNotPrivate(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return "is not a folder";
    if (status.st_uid != ::getuid()) return "belongs to user " + std::to_string(status.st_uid);
    if ((status.st_mode & 077) != 0)
        return "is open to other users (mode " + octal(status.st_mode) + "); it must be 0700";
    return std::nullopt;
}

// Makes `folder` (mode 0700, its parents as needed) when it is missing, and
// refuses it unless it is a real folder of this user that nobody else may enter.
void ensurePrivate(const std::filesystem::path& folder) {
    const std::string where = "the folder for Tamo's lock and socket, " + folder.string() + ", ";
    std::error_code error;
    if (!folder.parent_path().empty()) std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SingleInstance::Refused(where + "cannot be made: " + std::strerror(errno));
    if (const auto reason = whyNotPrivate(folder)) throw SingleInstance::Refused(where + *reason);
}

bool isMissing(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) != 0 && errno == ENOENT;
}

// A runtime folder the session gave us is used only when it is what the base
// directory rules promise (a real folder of this user that nobody else may
// enter); a missing one only if it can be made so, here, with mode 0700.
bool isUsableRuntimeFolder(const char* folder) {
    if (isMissing(folder) && ::mkdir(folder, 0700) != 0) return false;
    return !whyNotPrivate(folder);
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder, const QString& name)
    : folder_(folder), socketPath_(QDir(folder).filePath(name)), lock_(QDir(folder).filePath("tamo.lock")) {
    // Only a lock whose process is gone is stale, however old it is.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (isUsableRuntimeFolder(runtime)) return QString::fromLocal8Bit(runtime);
        // As the base directory rules ask, a poor runtime folder is replaced, not fatal.
        Log::note("single instance", {{"runtime folder refused", runtime}});
    }
    return QString::fromStdString((ApplicationSupport::cacheFolder() / "tamo-runtime").string());
}

QString SingleInstance::defaultName() { return QStringLiteral("tamo.socket"); }

bool SingleInstance::claim() {
    ensurePrivate(folder_.toStdString());
    if (lock_.tryLock(0)) {
        // We hold the lock, so a socket left by a copy that was killed is stale.
        QLocalServer::removeServer(socketPath_);
        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept(); });
        // Without the socket this copy still runs; a later one then ends without being heard.
        if (!server_->listen(socketPath_))
            Log::note("single instance", {{"failed", server_->errorString().toStdString()}, {"socket", socketPath_.toStdString()}});
        return true;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(answerWait)) {
        socket.write(openNotes);
        socket.waitForBytesWritten(answerWait);
        socket.disconnectFromServer();
    }
    return false;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) return;
            if (socket->readLine() == openNotes) onOpenNotes();
            socket->disconnectFromServer();
        });
    }
}

}  // namespace tamo::shell
