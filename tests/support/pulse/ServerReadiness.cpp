/*
 * Finds out when a freshly started server can be used by sleeping in one poll() on three things:
 * the notify socket, the watch on the socket's folder and the server process. Each round first
 * tries a real connection, then sleeps until something happens or the time is up. The notify
 * socket and the folder watch are set up in the constructor, the process descriptor only in
 * wait().
 */
#include "support/pulse/ServerReadiness.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace tamo::testing {

namespace {

// A socket address for `path`, or none when the path does not fit.
bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the terminator needs a byte: of Linux's
    // 108, 107 are left for the path.
    if (path.native().size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return true;
}

// Between a server binding its socket and listening on it nothing changes in
// the folder, so a socket found but refusing is tried again this soon.
constexpr std::chrono::milliseconds refusedRetry{5};

}  // namespace

ServerReadiness::ServerReadiness(const std::filesystem::path& notifyPath, std::filesystem::path socket)
    : notify_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
      socket_(std::move(socket)),
      changes_(socket_.parent_path()) {
    sockaddr_un address{};
    if (notify_ < 0) return;
    if (!socketAddress(notifyPath, address) ||
        ::bind(notify_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(notify_);
        notify_ = -1;
    }
}

ServerReadiness::~ServerReadiness() {
    if (notify_ >= 0) ::close(notify_);
}

// A probe: the connection is closed at once, so the server sees a client that comes and goes.
bool ServerReadiness::accepts() const {
    sockaddr_un address{};
    if (!socketAddress(socket_, address)) return false;
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) return false;
    int connected = -1;
    do {
        connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    ::close(client);
    return connected == 0;
}

bool ServerReadiness::notified() const {
    bool ready = false;
    std::array<char, 4096> message{};
    for (;;) {
        // Reads until the non-blocking socket is empty, so poll() does not report old messages
        // again. One message may hold several assignments, hence the search inside it.
        const ssize_t length = ::recv(notify_, message.data(), message.size(), 0);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) break;
        ready = ready || std::string_view(message.data(), static_cast<std::size_t>(length)).find("READY=1") != std::string_view::npos;
    }
    return ready;
}

ServerReadiness::Outcome ServerReadiness::wait(pid_t pid, std::chrono::milliseconds bound) {
    // The process's end as an event: its pidfd turns readable.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto until = std::chrono::steady_clock::now() + bound;
    Outcome outcome = Outcome::timedOut;
    for (;;) {
        if (accepts()) {
            outcome = Outcome::listening;
            break;
        }
        // Rounded up, so that the last 0.3 ms become a sleep of 1 ms and not a busy loop of zero
        // timeouts.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        std::error_code error;
        if (std::filesystem::exists(socket_, error)) left = std::min(left, refusedRetry);
        std::array<pollfd, 3> events{pollfd{notify_, POLLIN, 0}, pollfd{changes_.descriptor(), POLLIN, 0},
                                     pollfd{ended, POLLIN, 0}};
        const int polled = ::poll(events.data(), events.size(), static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) break;
        // Checked before the process's end, so a server that reported ready and then ended counts
        // as notified. Other messages are dropped and the wait goes on.
        if (events[0].revents != 0 && notified()) {
            outcome = Outcome::notified;
            break;
        }
        if (events[2].revents != 0) {
            outcome = Outcome::exited;
            break;
        }
        if (events[1].revents != 0) changes_.takePending();
    }
    if (ended >= 0) ::close(ended);
    return outcome;
}

}  // namespace tamo::testing
