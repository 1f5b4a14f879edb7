/*
 * Maps a regular file into memory read-only and hands out views into it. The constructor sets
 * pointer and size together, moves transfer both, and unmap clears both, so a null pointer with
 * size zero stands for an empty file as well as a moved-from object. Views own nothing and must
 * not outlive the mapping.
 */
#include "platform/fs/MappedFile.h"

#include "platform/error/FileError.h"
#include "platform/fs/UniqueFd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace platform::fs {

MappedFile::MappedFile(const std::filesystem::path& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(errno, "open", path);
    // The descriptor is needed only during construction, since a mapping stays valid after its
    // file is closed.
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw FileError(errno, "stat", path);
    if (!S_ISREG(info.st_mode)) throw FileError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, "map", path);
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) return;  // mmap refuses empty lengths; nothing to map
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) {
        size_ = 0;
        throw FileError(errno, "map", path);
    }
    data_ = static_cast<const std::byte*>(mapping);
}

MappedFile::~MappedFile() { unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // The old mapping must go first, while its address and size are still known.
        unmap();
        path_ = std::move(other.path_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::span<const std::byte> MappedFile::span(std::uint64_t offset, std::uint64_t length) const {
    // Written so that offset + length cannot overflow.
    if (offset > size_ || length > size_ - offset) {
        throw FileError(std::string(errorDomain::posix), ERANGE,
                        "range of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                            " is outside \"" + path_.string() + "\" (" + std::to_string(size_) + " bytes)",
                        path_);
    }
    return {data_ + offset, static_cast<std::size_t>(length)};
}

void MappedFile::unmap() noexcept {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace platform::fs
