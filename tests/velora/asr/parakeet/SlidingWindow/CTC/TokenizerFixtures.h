// Tokenizer files for tests: the fixture tokenizer of the CTC model folder
// and small variants written into a temporary folder.
#pragma once

#include "support/coreml_bundles/BundleWriter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace velora::testing {

inline const std::filesystem::path& ctcFixtureFolder() {
    static const std::filesystem::path folder = std::filesystem::path(TAMO_FIXTURES_DIR) / "ctc";
    return folder;
}

// Writes `content` as `folder`/tokenizer.json and returns the folder.
inline std::filesystem::path writeTokenizer(const std::filesystem::path& folder, std::string_view content) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << content;
    return folder;
}

}  // namespace velora::testing
