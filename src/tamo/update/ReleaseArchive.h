// Unpacks a release zip into a folder, refusing anything that could land
// outside it: absolute names, ".." components, paths through symbolic links,
// and link entries of any kind (a release holds only folders and regular
// files). The first unsafe entry fails the whole unpacking; what was written
// before it stays inside the folder for the caller to remove.
//
//   if (!tamo::update::ReleaseArchive::extract(folder / "Tamo.zip", folder)) fail("unzip");
#pragma once

#include <filesystem>

namespace tamo::update {

struct ReleaseArchive {
    static bool extract(const std::filesystem::path& zip, const std::filesystem::path& folder);
};

}  // namespace tamo::update
