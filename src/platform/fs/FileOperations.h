// File-system operations whose failure must not leave half-written or
// world-readable files behind. Every failure throws platform::FileError with
// the errno value and the path concerned.
#pragma once

#include "platform/fs/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace platform::fs {

// How far atomicWrite goes beyond "readers see the old or the new contents,
// never a mix": `durable` also survives a crash (file and folder are flushed
// to disk, which can take long while the disk is busy); `visible` leaves the
// flushing to the system, so after a crash the file may be old, new or empty.
// `visible` suits files whose loss only costs a repeat of some work.
enum class Durability { durable, visible };

// Replaces `path` with `bytes` in one step: the bytes go to a new temporary
// file (mode 0600) in the same folder, are flushed to disk (when durable), and
// the temporary file is renamed over `path`; the folder is then flushed too
// (when durable). On failure the temporary file is removed and whatever was at
// `path` is left untouched.
void atomicWrite(const std::filesystem::path& path, std::span<const std::byte> bytes,
                 Durability durability = Durability::durable);
void atomicWrite(const std::filesystem::path& path, std::string_view text,
                 Durability durability = Durability::durable);

// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
// `path` names the file in the FileError a failure throws.
void writeAll(int fd, std::span<const std::byte> bytes, const std::filesystem::path& path);

// Moves a file or folder to `to`, replacing a file already there (rename
// semantics). Across file systems the item is copied to a temporary name
// beside `to`, flushed, renamed into place, and only then is `from` removed,
// so a failure never loses the source.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates a new file readable and writable by its owner only (mode 0600
// whatever the umask); fails with EEXIST when something is already there.
UniqueFd createOwnerOnlyFile(const std::filesystem::path& path);

// Makes `path` a folder only its owner may enter (mode 0700 whatever the
// umask), creating missing parents with default permissions. An existing
// folder is kept and its mode set to 0700; an existing non-folder is ENOTDIR.
void createOwnerOnlyDirectory(const std::filesystem::path& path);

// As createOwnerOnlyDirectory, but every missing parent is created owner-only
// (0700) as well; parents that already exist are left as they are.
void createOwnerOnlyDirectories(const std::filesystem::path& path);

}  // namespace platform::fs
