/*
 * Writes float samples to a newly created file through a descriptor that the writer owns. Each
 * append adds the samples' bytes as they lie in memory, and after close both append and
 * synchronize throw EBADF.
 */
#include "platform/audio/RawSampleFile.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"

#include "platform/text/UUID.h"

#include <bit>
#include <cerrno>
#include <string>
#include <unistd.h>

namespace platform::audio {

// Only builds a name and creates nothing; RawSampleFileWriter::create is what claims the path.
std::filesystem::path makeUniqueTemporaryPath(std::string_view prefix, std::string_view suffix) {
    std::string name(prefix);
    name += platform::text::UUID::random().uuidString();
    name += suffix;
    return std::filesystem::temp_directory_path() / name;
}

RawSampleFileWriter RawSampleFileWriter::create(const std::filesystem::path& path) {
    return RawSampleFileWriter(platform::fs::createOwnerOnlyFile(path), path);
}

void RawSampleFileWriter::append(std::span<const float> samples) {
    if (!fd_) throw FileError(EBADF, "write", path_);
    static_assert(std::endian::native == std::endian::little, "sample files are little-endian; byte-swap here");
    platform::fs::writeAll(fd_.get(), std::as_bytes(samples), path_);
}

void RawSampleFileWriter::synchronize() {
    if (!fd_) throw FileError(EBADF, "synchronize", path_);
    if (::fsync(fd_.get()) != 0) throw FileError(errno, "synchronize", path_);
}

void RawSampleFileWriter::close() {
    if (!fd_) return;
    // Released before closing, so a failed close is never retried on a number that another open
    // may have reused. EINTR counts as closed for the same reason.
    const int fd = fd_.release();
    if (::close(fd) != 0 && errno != EINTR) throw FileError(errno, "close", path_);
}

}  // namespace platform::audio
