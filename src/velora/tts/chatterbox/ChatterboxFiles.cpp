#include "velora/tts/chatterbox/ChatterboxFiles.h"

#include "platform/error/FileError.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace velora::chatterbox {

std::string readWholeFile(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::FileError(errno != 0 ? errno : EIO, "open", path);
    // A folder opens as a stream but reads as nothing.
    if (std::filesystem::is_directory(path)) throw platform::FileError(EISDIR, "read", path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw platform::FileError(errno != 0 ? errno : EIO, "read", path);
    return bytes;
}

}  // namespace velora::chatterbox
