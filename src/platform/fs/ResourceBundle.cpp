#include "platform/fs/ResourceBundle.h"

#include <cstdlib>
#include <string>
#include <system_error>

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

std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension) {
    const auto folder = directory();
    if (!folder || name.empty()) return std::nullopt;
    std::string fileName(name);
    if (!extension.empty()) fileName.append(1, '.').append(extension);
    const std::filesystem::path file = *folder / fileName;
    std::error_code code;
    if (!std::filesystem::is_regular_file(file, code)) return std::nullopt;
    return file;
}

}  // namespace platform::fs::ResourceBundle
