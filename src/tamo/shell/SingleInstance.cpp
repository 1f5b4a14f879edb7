#include "tamo/shell/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace tamo::shell {

namespace {
const QByteArray openNotes = "notes\n";
constexpr int answerWait = 2000;  // ms a later copy waits for the first one to listen
}

SingleInstance::SingleInstance(const QString& folder, const QString& name)
    : name_(name), lock_(QDir(folder).filePath("tamo.lock")) {
    // Only a lock whose process is gone is stale, however old it is.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

QString SingleInstance::defaultFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(runtime);
}

QString SingleInstance::defaultName() { return QStringLiteral("tamo-%1").arg(::getuid()); }

bool SingleInstance::claim() {
    if (lock_.tryLock(0)) {
        // We hold the lock, so a socket left by a copy that crashed is stale.
        QLocalServer::removeServer(name_);
        server_ = std::make_unique<QLocalServer>();
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept(); });
        server_->listen(name_);
        return true;
    }
    QLocalSocket socket;
    socket.connectToServer(name_);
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
