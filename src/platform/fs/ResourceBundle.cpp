#include "platform/fs/ResourceBundle.h"

#include <cstdlib>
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
    return executable.parent_path().parent_path() / "share" / "velora";
}

namespace {

// The folders searched, first match wins: the configured one alone when the
// variable is set; else the installed one, then the build's source folder so
// that programs run from a build tree find the data without installing it.
std::vector<std::filesystem::path> resourceFolders() {
    std::vector<std::filesystem::path> folders;
    if (auto folder = directory()) folders.push_back(std::move(*folder));
#ifdef VELORA_SOURCE_RESOURCES
    const char* configured = std::getenv("VELORA_RESOURCES");
    if (!configured || !*configured) folders.emplace_back(VELORA_SOURCE_RESOURCES);
#endif
    return folders;
}

}  // namespace

std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension) {
    if (name.empty()) return std::nullopt;
    std::string fileName(name);
    if (!extension.empty()) fileName.append(1, '.').append(extension);
    for (const auto& folder : resourceFolders()) {
        const std::filesystem::path file = folder / fileName;
        std::error_code code;
        if (std::filesystem::is_regular_file(file, code)) return file;
    }
    return std::nullopt;
}

}  // namespace platform::fs::ResourceBundle
