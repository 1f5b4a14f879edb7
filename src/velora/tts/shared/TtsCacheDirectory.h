// The root folder of every synthesis model file: the engines' downloads and
// model stores, the grapheme-to-phoneme models and the asset caches.
#pragma once

#include <filesystem>

namespace velora::TtsCacheDirectory {

// `$XDG_CACHE_HOME/velora` when that variable holds an absolute path, else
// `$HOME/.cache/velora`; created with its missing parents when absent. A
// symbolic link to a folder is accepted. Throws platform::FileError: the
// file system's own error when a folder cannot be created, ENOTDIR when
// something other than a folder is at the path.
std::filesystem::path ensure();

}  // namespace velora::TtsCacheDirectory
