// A model package made ready for compiling: a package without symbolic links
// is used where it lies; one with links is copied, every link replaced by
// what it points to, into a fresh folder under the system's temporary folder.
//
//   auto package = velora::TessanPackage::prepare(folder / "Tessan.mlpackage");
//   compile(package.url);
//   package.cleanup();   // removes the copy, if one was made
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace velora {

struct TessanPackage {
    std::filesystem::path url;                                 // the package to compile
    std::optional<std::filesystem::path> temporaryDirectory;   // holds the copy, when one was made

    // A link to the package's own folder or to a folder around it is
    // TessanError::invalidModel("Package contains a symbolic-link cycle"),
    // found before anything is copied. File-system errors pass through; a
    // failed copy leaves no temporary folder behind. A trailing separator in
    // `package` is ignored: the copy keeps the package's own name.
    static TessanPackage prepare(const std::filesystem::path& package);
    // Removes the temporary folder with its contents; failures are ignored.
    void cleanup() const noexcept;

    // Copies `from` to `to`, links resolved. A folder already among
    // `ancestors` (resolved paths of the folders being copied) is a cycle.
    static void copyResolvingLinks(const std::filesystem::path& from, const std::filesystem::path& to,
                                   const std::set<std::string>& ancestors);
};

}  // namespace velora
