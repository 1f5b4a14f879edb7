// A read-only memory mapping of a whole file, with bounds-checked views.
// The file must not be shortened while mapped (reading past its new end
// would fault).
//
//   platform::fs::MappedFile blob("weights/weight.bin");
//   std::span<const std::byte> header = blob.span(0, 64);   // throws when out of range
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace platform::fs {

class MappedFile {
public:
    // Maps the file; an empty file gives an empty mapping. Throws FileError.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::size_t size() const noexcept { return size_; }
    const std::byte* data() const noexcept { return data_; }
    std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }

    // The `length` bytes at `offset`. Throws FileError (code ERANGE) unless
    // the whole range lies inside the file; an empty range at `size()` is fine.
    std::span<const std::byte> span(std::uint64_t offset, std::uint64_t length) const;

private:
    void unmap() noexcept;

    std::filesystem::path path_;
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform::fs
