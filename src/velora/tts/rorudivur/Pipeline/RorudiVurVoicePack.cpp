/*
 * Loads a voice's style table from a raw float file or from JSON, and hands out one row at a time
 * as two vectors. Both loaders fill a flat row-major vector and pass it to the constructor, which
 * alone decides whether the element count is right. The raw file is the memory image of that
 * vector, so binaryData writes exactly what load reads back.
 */
#include "velora/tts/rorudivur/Pipeline/RorudiVurVoicePack.h"

#include "platform/error/FileError.h"
#include "platform/fs/UniqueFd.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

namespace velora {

// Neither reading nor writing swaps bytes, so a big-endian host would get wrong numbers without
// any error; the build stops instead.
static_assert(std::endian::native == std::endian::little, "voice packs are read as little-endian memory images");

namespace {

constexpr std::size_t rows = RorudiVurConstants::voicePackRows;
constexpr std::size_t cols = RorudiVurConstants::voicePackCols;
constexpr std::size_t half = cols / 2;
// Ties the size written out in the header to the model constants, so changing only one of them
// fails to compile.
static_assert(RorudiVurVoicePack::elementCount == rows * cols);

// Appends the 256 numbers of a row; false when the member is not such an array.
bool appendRow(const nlohmann::json& row, std::vector<float>& storage) {
    if (!row.is_array() || row.size() != cols) return false;
    // The whole row is checked before anything is appended, so a rejected row leaves storage
    // untouched.
    for (const auto& value : row) {
        if (!value.is_number()) return false;
    }
    for (const auto& value : row) storage.push_back(static_cast<float>(value.get<double>()));
    return true;
}

// Reads the whole file straight into the floats: one read, one copy.
std::vector<float> readFloats(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw platform::FileError(errno, "open", file);
    // Owns the descriptor from here on, so each throw below still closes it.
    const platform::fs::UniqueFd guard(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw platform::FileError(errno, "stat", file);
    // Opening a directory read-only can succeed, so the file type needs its own check; a size
    // taken from something other than a regular file would not describe its content.
    if (!S_ISREG(info.st_mode)) throw platform::FileError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, "read", file);
    const auto size = static_cast<std::size_t>(info.st_size);
    // Catches only a torn float: 522,241 bytes leave a remainder of 1 and throw. A 1,024-byte file
    // passes as 256 floats and is rejected by the constructor, as is an empty file.
    if (size % sizeof(float) != 0) {
        throw RorudiVurError::invalidVoicePack("file size " + std::to_string(size) +
                                               " is not a multiple of sizeof(Float)=4");
    }
    std::vector<float> storage(size / sizeof(float));
    auto* into = reinterpret_cast<char*>(storage.data());
    // A read may return fewer bytes than asked for, so the loop continues from where the last one
    // ended, and an interrupted call is repeated.
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(fd, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw platform::FileError(errno, "read", file);
        // The file shrank while being read.
        if (got == 0) throw platform::FileError(EIO, "read", file);
        done += static_cast<std::size_t>(got);
    }
    return storage;
}

}  // namespace

RorudiVurVoicePack::RorudiVurVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount) {
        throw RorudiVurError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
    }
}

RorudiVurVoicePack RorudiVurVoicePack::load(const std::filesystem::path& file) {
    std::error_code ignored;
    // The error_code overload does not throw, so a path that cannot be examined is also reported
    // as missing. If the file disappears after this check, open fails with a FileError.
    if (!std::filesystem::exists(file, ignored)) throw RorudiVurError::voicePackMissing(file);
    return RorudiVurVoicePack(readFloats(file));
}

RorudiVurVoicePack RorudiVurVoicePack::loadFromJSON(std::span<const std::byte> json) {
    return loadFromJSON(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}

RorudiVurVoicePack RorudiVurVoicePack::loadFromJSON(std::string_view json) {
    const auto document = nlohmann::json::parse(json);
    if (!document.is_object()) throw RorudiVurError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> storage;
    storage.reserve(elementCount);
    // Rows are fetched by number because the JSON object orders its keys as text, with "10" before
    // "2". Key "1" fills the first 256 floats; members with other names are ignored.
    for (std::size_t row = 1; row <= rows; ++row) {
        const auto member = document.find(std::to_string(row));
        if (member == document.end() || !appendRow(*member, storage)) {
            throw RorudiVurError::invalidVoicePack("JSON voice pack row " + std::to_string(row) +
                                                   " missing or not 256 numbers");
        }
    }
    return RorudiVurVoicePack(std::move(storage));
}

std::vector<std::byte> RorudiVurVoicePack::binaryData() const {
    std::vector<std::byte> bytes(storage_.size() * sizeof(float));
    std::memcpy(bytes.data(), storage_.data(), bytes.size());
    return bytes;
}

RorudiVurVoicePack::Slice RorudiVurVoicePack::slice(std::int64_t phonemeCount) const {
    // Compared before subtracting, so no count can overflow.
    const std::size_t row = phonemeCount <= 1 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(phonemeCount - 1, rows - 1));
    // For 3 phonemes, row is 2 and start is element 512: timbre takes 512 to 639 and style 640 to
    // 767. Both are copies, so a slice can outlive the pack.
    const auto start = storage_.begin() + static_cast<std::ptrdiff_t>(row * cols);
    Slice slice;
    slice.styleTimbre.assign(start, start + half);
    slice.styleS.assign(start + half, start + cols);
    return slice;
}

}  // namespace velora
