// One running copy per user: a lock file in $XDG_RUNTIME_DIR decides who is
// first, and the first copy listens on the local socket "tamo-<uid>". A later
// copy asks the first one to open the notes window and then ends.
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

namespace tamo::shell {

class SingleInstance {
public:
    // The lock "tamo.lock" in `folder` and the socket `name`.
    SingleInstance(const QString& folder = defaultFolder(), const QString& name = defaultName());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR, or the temporary folder when it is unset.
    static QString defaultFolder();
    // "tamo-" and the user id.
    static QString defaultName();

    // True when this is the first copy (it now holds the lock and listens);
    // false after telling the first copy to open its notes window.
    bool claim();

    // Called on the main thread when a later copy starts.
    std::function<void()> onOpenNotes = [] {};

private:
    void accept();

    QString name_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tamo::shell
