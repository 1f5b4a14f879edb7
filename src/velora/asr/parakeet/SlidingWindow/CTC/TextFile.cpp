/*
 * Reads a file byte for byte through a binary stream and turns a failed open or read into
 * FileError, using ENOENT or EIO when errno is zero.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/TextFile.h"

#include "platform/error/FileError.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace velora {

std::string readWholeTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::FileError(errno != 0 ? errno : ENOENT, "open", path);
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw platform::FileError(errno != 0 ? errno : EIO, "read", path);
    return content;
}

}  // namespace velora
