/*
 * Serves a file's bytes through a read position kept in the object, not in the descriptor. Opening
 * rejects what cannot be read as a file, and each read then starts at the stored position and
 * moves it on by the bytes received. Seeking only changes that position, so it makes no system
 * call.
 */
#include "platform/audio/ByteSource.h"

#include "platform/error/FileError.h"
#include "platform/fs/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::audio {

ByteSource::~ByteSource() = default;

namespace {

class FileByteSource final : public ByteSource {
public:
    FileByteSource(platform::fs::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    std::size_t read(std::span<std::byte> buffer) override {
        for (;;) {
            const ssize_t count = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(position_));
            // A short count is a normal result: the position moves by what arrived, and the next
            // read carries on there. Zero means the end.
            if (count >= 0) {
                position_ += static_cast<std::uint64_t>(count);
                return static_cast<std::size_t>(count);
            }
            // A signal can interrupt the call before any byte is read; the position is unchanged
            // then, so the same read is repeated.
            if (errno != EINTR) throw FileError(errno, "read", path_);
        }
    }

    void seek(std::uint64_t offset) override { position_ = offset; }

    std::optional<std::uint64_t> size() const override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }

private:
    platform::fs::UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> ByteSource::openFile(const std::filesystem::path& path) {
    platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw FileError(errno, "open", path);
    struct stat status {};
    // Opening a directory read-only succeeds, so without this test the error would surface only at
    // the first read.
    if (::fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) throw FileError(EISDIR, "open", path);
    return std::make_unique<FileByteSource>(std::move(fd), path);
}

}  // namespace platform::audio
