// Test helpers for download tests: random file contents, reading files back,
// and a temporary folder that removes itself.
#pragma once

#include "support/coreml_bundles/BundleWriter.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace velora::testing {

// Bytes that differ at every offset, so a misplaced block shows up.
inline std::string randomBytes(std::size_t count, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The bundle writer's temporary folder, with `folder / "name"` for its paths.
class TemporaryFolder : public coreml::testing::TemporaryFolder {
public:
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

}  // namespace velora::testing
