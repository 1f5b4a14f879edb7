#include "velora/tts/chatterbox/ChatterboxFiles.h"

#include "platform/error/FileError.h"

#include <array>
#include <cerrno>
#include <fstream>

namespace velora::chatterbox {

std::string readWholeFile(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::FileError(errno != 0 ? errno : EIO, "open", path);
    // A folder opens as a stream but reads as nothing.
    if (std::filesystem::is_directory(path)) throw platform::FileError(EISDIR, "read", path);
    // Read in blocks: tables files run to tens of megabytes.
    std::string bytes;
    std::array<char, 1 << 16> block;
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
        bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw platform::FileError(errno != 0 ? errno : EIO, "read", path);
    return bytes;
}

}  // namespace velora::chatterbox
