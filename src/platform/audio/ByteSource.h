// The bytes an audio file is decoded from: a file on disk, or anything a test
// or caller supplies (a reader that fails part way, for instance).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace platform::audio {

class ByteSource {
public:
    virtual ~ByteSource();

    // Reads up to `buffer.size()` bytes at the current position and advances it;
    // returns 0 only at the end. Throws on failure.
    virtual std::size_t read(std::span<std::byte> buffer) = 0;
    // Moves to `offset` bytes from the start. Throws on failure.
    virtual void seek(std::uint64_t offset) = 0;
    // The total size in bytes, when known.
    virtual std::optional<std::uint64_t> size() const = 0;

    // Reads the file at `path`. Throws platform::FileError when it cannot be opened.
    static std::unique_ptr<ByteSource> openFile(const std::filesystem::path& path);
};

}  // namespace platform::audio
