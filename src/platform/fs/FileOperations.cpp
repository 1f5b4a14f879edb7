/*
 * Writes, moves and creates files and folders so that a finished item appears under its final name
 * in one step. Atomic writes and moves between file systems share one pattern: build everything
 * under a temporary name beside the target, rename it into place, and remove the temporary item if
 * a step before that fails. The temporary name must be in the target's own folder because rename
 * cannot cross file systems. The owner-only functions set modes explicitly after creation, so the
 * umask has no say in the result.
 */
#include "platform/fs/FileOperations.h"

#include "platform/error/FileError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace platform::fs {

namespace fsys = std::filesystem;

namespace {

// The default argument reads errno at the call, so a caller must not run anything that could
// change errno between the failed system call and this one. Callers holding a std::error_code pass
// its value instead.
[[noreturn]] void fail(std::string_view operation, const fsys::path& path, int errnoValue = errno) {
    throw FileError(errnoValue, operation, path);
}

// The folder a path lives in; "." for a bare file name.
fsys::path folderOf(const fsys::path& path) {
    fsys::path folder = path.parent_path();
    return folder.empty() ? fsys::path(".") : folder;
}

// A name beside `target` that no other writer picks: hidden, tagged with the
// target's name and a random suffix.
fsys::path temporarySibling(const fsys::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix;
    // Takes four bits per digit from the low end, so the twelve digits use 48 of the 64 random
    // bits.
    for (std::uint64_t bits = random(); suffix.size() < 12; bits >>= 4) suffix += digits[bits & 15];
    std::string name = ".";
    name.append(target.filename().string()).append(".tmp-").append(suffix);
    return folderOf(target) / name;
}

int openOwnerOnly(const fsys::path& path) {
    int fd;
    do {
        // O_EXCL makes the call fail with EEXIST rather than open something already there, a link
        // included.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Creates a new owner-only file under a fresh temporary name beside `target`.
UniqueFd createTemporarySibling(const fsys::path& target, fsys::path& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporarySibling(target);
        const int fd = openOwnerOnly(temporary);
        if (fd >= 0) return UniqueFd(fd);
        // Only a name collision is worth another try with a new suffix; other errors, such as a
        // missing folder, would just repeat.
        if (errno != EEXIST) fail("create", temporary);
    }
    fail("create", temporary, EEXIST);
}

void syncFile(int fd, const fsys::path& path) {
    if (::fsync(fd) != 0) fail("sync", path);
}

// Makes a rename inside `folder` durable.
void syncFolder(const fsys::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("open folder", folder);
    UniqueFd owner(fd);
    // Some file systems cannot sync a folder; the data is already safe then.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail("sync folder", folder);
}

// Removes a temporary file or folder on a failure path, keeping the first error.
void removeQuietly(const fsys::path& path) noexcept {
    std::error_code ignored;
    fsys::remove_all(path, ignored);
}

void renameOrFail(const fsys::path& from, const fsys::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("move to \"" + to.string() + "\" from", from);
}

void copyFileSynced(const fsys::path& from, const fsys::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("open", from);
    UniqueFd source(in);
    struct stat info {};
    if (::fstat(in, &info) != 0) fail("stat", from);
    // The mask drops the file-type bits and keeps the permissions: 0100644 becomes 0644. The umask
    // still applies to the new file.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) fail("create", to);
    UniqueFd destination(out);
    std::byte buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("read", from);
        }
        if (count == 0) break;
        writeAll(out, std::span<const std::byte>(buffer, static_cast<std::size_t>(count)), to);
    }
    syncFile(out, to);
}

// Uses symlink_status so that a link is copied as a link and never followed into whatever it
// points at.
void copyTree(const fsys::path& from, const fsys::path& to) {
    std::error_code error;
    const fsys::file_status status = fsys::symlink_status(from, error);
    if (error) fail("stat", from, error.value());
    if (fsys::is_directory(status)) {
        // The copy starts as 0700 so that children can be created in it even when the source
        // folder is read-only, say 0555. The real mode is set after the children are in place.
        if (::mkdir(to.c_str(), 0700) != 0) fail("create folder", to);
        for (const auto& entry : fsys::directory_iterator(from, error)) {
            copyTree(entry.path(), to / entry.path().filename());
        }
        if (error) fail("list", from, error.value());
        fsys::permissions(to, status.permissions(), error);
        if (error) fail("set permissions of", to, error.value());
    } else if (fsys::is_symlink(status)) {
        const fsys::path target = fsys::read_symlink(from, error);
        if (error) fail("read link", from, error.value());
        fsys::create_symlink(target, to, error);
        if (error) fail("create link", to, error.value());
    } else {
        copyFileSynced(from, to);
    }
}

}  // namespace

void writeAll(int fd, std::span<const std::byte> bytes, const fsys::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write", path);
        }
        // A short write is not an error: if 4096 of 10000 bytes were taken, the next turn offers
        // the remaining 5904.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void atomicWrite(const fsys::path& path, std::span<const std::byte> bytes, Durability durability) {
    const bool durable = durability == Durability::durable;
    fsys::path temporary;
    // Stays outside the try block because a failed creation leaves no temporary file to remove.
    UniqueFd file = createTemporarySibling(path, temporary);
    try {
        writeAll(file.get(), bytes, temporary);
        if (durable) syncFile(file.get(), temporary);
        // Closing before the rename lets an error reported only at close stop the replacement.
        // release() gives up ownership first, so the descriptor is not closed a second time.
        if (::close(file.release()) != 0) fail("close", temporary);
        renameOrFail(temporary, path);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    // The rename changes the folder, not the file, so it needs a flush of its own to survive a
    // crash.
    if (durable) syncFolder(folderOf(path));
}

void atomicWrite(const fsys::path& path, std::string_view text, Durability durability) {
    atomicWrite(path, std::as_bytes(std::span<const char>(text.data(), text.size())), durability);
}

void moveItem(const fsys::path& from, const fsys::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    // EXDEV means the two paths are on different file systems, the one case where copying can
    // help.
    if (errno != EXDEV) fail("move to \"" + to.string() + "\" from", from);

    const fsys::path temporary = temporarySibling(to);
    try {
        copyTree(from, temporary);
        renameOrFail(temporary, to);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    // The new name must be on disk before the source is deleted, or a crash could lose both.
    syncFolder(folderOf(to));
    std::error_code error;
    fsys::remove_all(from, error);
    if (error) fail("remove", from, error.value());
}

UniqueFd createOwnerOnlyFile(const fsys::path& path) {
    const int fd = openOwnerOnly(path);
    if (fd < 0) fail("create", path);
    UniqueFd file(fd);
    // The umask may have taken bits away (never added any); set them exactly.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(path.c_str());
        fail("set permissions of", path, error);
    }
    return file;
}

namespace {

// Creates `path` (mode 0700 whatever the umask) or keeps the folder already
// there, setting its mode to 0700 either way.
void makeOwnerOnlyFolder(const fsys::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail("create folder", path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail("stat", path);
    // EEXIST from mkdir does not say what is there, so the type is checked before the mode is
    // changed.
    if (!S_ISDIR(info.st_mode)) fail("create folder", path, ENOTDIR);
    if (::chmod(path.c_str(), 0700) != 0) fail("set permissions of", path);
}

// Creates the missing folders above `path`, each owner-only.
void createOwnerOnlyParents(const fsys::path& path) {
    const fsys::path parent = path.parent_path();
    // The parent of "/" is "/" itself, so this test also ends the recursion at the root.
    if (parent.empty() || parent == path) return;
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) fail("create folder", parent, ENOTDIR);
        return;
    }
    if (errno != ENOENT) fail("stat", parent);
    // Recursion goes up to the nearest existing folder and creates on the way back. For /a/b/c/d
    // with only /a present, it makes /a/b, then /a/b/c, and leaves d to the caller.
    createOwnerOnlyParents(parent);
    makeOwnerOnlyFolder(parent);
}

}  // namespace

void createOwnerOnlyDirectory(const fsys::path& path) {
    const fsys::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        fsys::create_directories(parent, error);
        if (error) fail("create folder", parent, error.value());
    }
    makeOwnerOnlyFolder(path);
}

void createOwnerOnlyDirectories(const fsys::path& path) {
    createOwnerOnlyParents(path);
    makeOwnerOnlyFolder(path);
}

}  // namespace platform::fs
