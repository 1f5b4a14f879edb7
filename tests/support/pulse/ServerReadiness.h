// Waits for a server process just started to serve: it says "READY=1" on an
// sd_notify socket (only a build with systemd support does), or its listening
// socket appears and accepts a connection, whichever comes first; or it ends.
// Made before the server starts, so no sign of it is missed.
#pragma once

#include "support/fs/FolderChanges.h"

#include <chrono>
#include <filesystem>
#include <sys/types.h>

namespace tamo::testing {

class ServerReadiness {
public:
    enum class Outcome { notified, listening, exited, timedOut };

    // Binds the datagram socket `notifyPath` (for the server's NOTIFY_SOCKET)
    // and watches the folder that will hold the server's `socket`.
    ServerReadiness(const std::filesystem::path& notifyPath, std::filesystem::path socket);
    ~ServerReadiness();
    ServerReadiness(const ServerReadiness&) = delete;
    ServerReadiness& operator=(const ServerReadiness&) = delete;

    // False when the notify socket could not be made.
    explicit operator bool() const noexcept { return notify_ >= 0; }

    // Waits for the server `pid` to serve or to end; `bound` only bounds a hang.
    Outcome wait(pid_t pid, std::chrono::milliseconds bound);

private:
    bool accepts() const;
    bool notified() const;

    int notify_ = -1;
    std::filesystem::path socket_;
    FolderChanges changes_;
};

}  // namespace tamo::testing
