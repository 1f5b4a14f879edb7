/*
 * Finds data files by trying a short list of folders in order. The environment variable, when set
 * and not empty, replaces the whole list; otherwise the folders follow from where the running
 * executable lies. url() builds the list anew on each call and returns the first regular file that
 * matches.
 */
#include "platform/fs/ResourceBundle.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::fs::ResourceBundle {

std::optional<std::filesystem::path> directory() {
    if (const char* configured = std::getenv("VELORA_RESOURCES"); configured && *configured) {
        return std::filesystem::path(configured);
    }
    std::error_code code;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code || executable.empty()) return std::nullopt;
    // "/opt/app/bin/tool" gives "/opt/app/share/velora": the first parent_path drops the file
    // name, the second the "bin" folder.
    return executable.parent_path().parent_path() / "share" / "velora";
}

// Compares whole path components, not characters, so "/build2/tool" is not within "/build". An
// empty folder has no components to compare and would contain every path, which is why
// searchFolders tests buildTree for emptiness first.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto normalPath = path.lexically_normal();
    const auto normalFolder = folder.lexically_normal();
    auto inPath = normalPath.begin();
    for (auto part = normalFolder.begin(); part != normalFolder.end(); ++part, ++inPath) {
        if (part->empty() && std::next(part) == normalFolder.end()) break;  // a trailing separator
        // A path that runs out of components before the folder does lies above it, not within it.
        if (inPath == normalPath.end() || *inPath != *part) return false;
    }
    return true;
}

std::vector<std::filesystem::path> searchFolders(const std::filesystem::path& executable,
                                                 const std::filesystem::path& buildTree,
                                                 const std::filesystem::path& sourceResources) {
    std::vector<std::filesystem::path> folders;
    if (const char* configured = std::getenv("VELORA_RESOURCES"); configured && *configured) {
        folders.emplace_back(configured);
        return folders;
    }
    if (executable.empty()) return folders;
    folders.push_back(executable.parent_path().parent_path() / "share" / "velora");
    // An installed program never reads the sources' folder: it may be a shared
    // one (/tmp) that another user can write.
    if (!buildTree.empty() && !sourceResources.empty() && isWithin(executable, buildTree)) {
        folders.push_back(sourceResources);
    }
    return folders;
}

namespace {

std::filesystem::path runningExecutable() {
    std::error_code code;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", code);
    // An empty path makes searchFolders return no folders, unless the variable is set.
    if (code) return {};
    return executable;
}

std::vector<std::filesystem::path> resourceFolders() {
#if defined(VELORA_SOURCE_RESOURCES) && defined(VELORA_BUILD_TREE)
    // The executable's path has its links resolved; the build folder's may not.
    std::error_code code;
    auto buildTree = std::filesystem::weakly_canonical(VELORA_BUILD_TREE, code);
    // When the build folder cannot be resolved, its path is compared as configured.
    if (code) buildTree = VELORA_BUILD_TREE;
    return searchFolders(runningExecutable(), buildTree, VELORA_SOURCE_RESOURCES);
#else
    return searchFolders(runningExecutable(), {}, {});
#endif
}

}  // namespace

// The extension is added to whatever the name holds: "lexicon.tsv" with "zz" looks for
// "lexicon.tsv.zz".
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension) {
    if (name.empty()) return std::nullopt;
    std::string fileName(name);
    if (!extension.empty()) fileName.append(1, '.').append(extension);
    for (const auto& folder : resourceFolders()) {
        const std::filesystem::path file = folder / fileName;
        std::error_code code;
        // With an error code, a missing or unreadable folder counts as no match and the search
        // goes on instead of throwing.
        if (std::filesystem::is_regular_file(file, code)) return file;
    }
    return std::nullopt;
}

}  // namespace platform::fs::ResourceBundle
