// The headerless sample files of the system: consecutive 32-bit IEEE floats,
// little-endian, one channel. Created new and owner-only, so recorded speech is
// never readable by other users, and written once in blocks.
//
//   auto path = platform::audio::makeUniqueTemporaryPath("velora-streaming-", ".raw");
//   auto writer = platform::audio::RawSampleFileWriter::create(path);
//   writer.append(block);
//   writer.synchronize();
//   writer.close();
#pragma once

#include "platform/fs/UniqueFd.h"

#include <filesystem>
#include <span>
#include <string_view>

namespace platform::audio {

// prefix + a new UUID in upper-case standard form + suffix, in the temporary
// folder (TMPDIR when set, else /tmp).
std::filesystem::path makeUniqueTemporaryPath(std::string_view prefix, std::string_view suffix);

class RawSampleFileWriter {
public:
    // Creates `path` with mode 0600; fails (platform::FileError) if anything is there already.
    static RawSampleFileWriter create(const std::filesystem::path& path);

    // Appends the samples in little-endian order. Throws platform::FileError.
    void append(std::span<const float> samples);
    // Flushes the written samples to storage. Throws platform::FileError.
    void synchronize();
    // Closes the file; a failure throws platform::FileError. Closing twice does nothing.
    void close();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    RawSampleFileWriter(platform::fs::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    platform::fs::UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace platform::audio
