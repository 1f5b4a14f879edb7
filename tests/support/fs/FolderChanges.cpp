/*
 * Follows a folder tree through one non-blocking inotify descriptor. The constructor opens it and
 * watch() adds the root and, by recursion, the folders below. An event carries just a watch id and
 * a bare name, so folders_ keeps the path for each id. wait() sleeps in poll, then takePending()
 * empties the queue and extends the watches to new folders.
 */
#include "support/fs/FolderChanges.h"

#include <array>
#include <cstdint>
#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace tamo::testing {

namespace {

constexpr std::uint32_t changeMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

}  // namespace

FolderChanges::FolderChanges(const std::filesystem::path& root)
    : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    watch(root);
}

FolderChanges::~FolderChanges() { ::close(descriptor_); }

void FolderChanges::watch(const std::filesystem::path& folder) {
    // A folder may go again before it is watched: nothing to watch then.
    const int id = ::inotify_add_watch(descriptor_, folder.c_str(), changeMask);
    if (id < 0) return;
    folders_[id] = folder;
    std::error_code error;
    // The listing comes after the watch is set, so a folder made in between is found here or
    // reported as an event.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) watch(it->path());
    }
}

bool FolderChanges::wait(std::chrono::steady_clock::time_point until) {
    for (;;) {
        // Rounded up, so that a remainder of 0.4 ms polls for 1 ms instead of spinning with a
        // timeout of 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd ready{descriptor_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        // A signal cut the sleep short: the time left is worked out afresh.
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        break;
    }
    takePending();
    return true;
}

void FolderChanges::takePending() {
    // Events are read in place through a cast pointer, hence the alignment.
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t length = ::read(descriptor_, buffer.data(), buffer.size());
        // An empty queue gives -1 here instead of blocking, which ends the loop.
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto folder = folders_.find(event->wd);
            // The kernel has dropped this watch, for instance because its folder was removed, so
            // the id no longer stands for a path.
            if (event->mask & IN_IGNORED) {
                if (folder != folders_.end()) folders_.erase(folder);
                continue;
            }
            // A new folder is watched too, with what it already holds.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0 &&
                folder != folders_.end()) {
                watch(folder->second / event->name);
            }
        }
    }
}

}  // namespace tamo::testing
