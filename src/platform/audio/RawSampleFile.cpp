#include "platform/audio/RawSampleFile.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"

#include <uuid/uuid.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::audio {

std::filesystem::path makeUniqueTemporaryPath(std::string_view prefix, std::string_view suffix) {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    std::string name(prefix);
    name += text;
    name += suffix;
    return std::filesystem::temp_directory_path() / name;
}

RawSampleFileWriter RawSampleFileWriter::create(const std::filesystem::path& path) {
    return RawSampleFileWriter(platform::fs::createOwnerOnlyFile(path), path);
}

void RawSampleFileWriter::append(std::span<const float> samples) {
    if (!fd_) throw FileError(EBADF, "write", path_);
    static_assert(std::endian::native == std::endian::little, "sample files are little-endian; byte-swap here");
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t remaining = samples.size_bytes();
    while (remaining > 0) {
        const ssize_t written = ::write(fd_.get(), bytes, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileError(errno, "write", path_);
        }
        bytes += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

void RawSampleFileWriter::synchronize() {
    if (!fd_) throw FileError(EBADF, "synchronize", path_);
    if (::fsync(fd_.get()) != 0) throw FileError(errno, "synchronize", path_);
}

void RawSampleFileWriter::close() {
    if (!fd_) return;
    const int fd = fd_.release();
    if (::close(fd) != 0 && errno != EINTR) throw FileError(errno, "close", path_);
}

}  // namespace platform::audio
