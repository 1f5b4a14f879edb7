// Reading the Chatterbox engine's asset files whole.
#pragma once

#include <filesystem>
#include <string>

namespace velora::chatterbox {

// The file's bytes. Throws platform::FileError naming the file when it cannot
// be opened or read (a folder included).
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace velora::chatterbox
