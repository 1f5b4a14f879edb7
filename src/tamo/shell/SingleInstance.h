// One running copy per user: a lock file decides who is first, and the first
// copy listens on a local socket beside it. A later copy asks the first one to
// open the notes window and then ends. Both live in a folder only the user can
// enter: $XDG_RUNTIME_DIR, or else a folder of Tamo's own under the user's cache
// folder. Nothing is ever named in the shared temporary folder, where another
// user could take the name first and receive the request.
//
//   tamo::shell::SingleInstance instance;
//   if (!instance.claim()) return 0;       // the running copy opens its notes window
//   instance.onOpenNotes = [&] { windows.showNotes(state, std::nullopt); };
#pragma once

#include <QLockFile>
#include <QLocalServer>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tamo::shell {

class SingleInstance {
public:
    // The folder cannot hold the lock and socket safely: it belongs to
    // another user, others may enter it, it is no folder, or it cannot be made.
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The lock "tamo.lock" and the socket `name` in `folder`.
    SingleInstance(const QString& folder = defaultFolder(), const QString& name = defaultName());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR when it is an absolute path, else "tamo-runtime" in
    // $XDG_CACHE_HOME (by default ~/.cache).
    static QString defaultFolder();
    // "tamo.socket".
    static QString defaultName();

    // The socket's full path.
    QString socketPath() const { return socketPath_; }

    // True when this is the first copy (it now holds the lock and listens);
    // false after telling the first copy to open its notes window. Makes the
    // folder (mode 0700) when it is missing; throws Refused when the folder is
    // not the user's alone.
    bool claim();

    // Called on the main thread when a later copy starts.
    std::function<void()> onOpenNotes = [] {};

private:
    void accept();

    QString folder_;
    QString socketPath_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tamo::shell
