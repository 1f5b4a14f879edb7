// Helpers of the model file tests: a fresh home with a clean environment, files
// of a given size (sparse, so the real table's 600 MB costs no disk), and the
// local hub serving a small table of files.
#pragma once

#include "support/hub/LocalHub.h"
#include "tamo/core/TestHome.h"
#include "tamo/models/Model.h"
#include "velora/shared/download/HashState.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tamo::testing {

// A fresh home, and none of the variables these components read.
class ModelHome {
public:
    ModelHome() {
        environment.clearHubVariables();
        for (const char* name : {"TAMO_SPEECH_MODEL", "TAMO_NOTES_MODEL_FAST", "TAMO_NOTES_MODEL_PRECISE"}) {
            environment.unset(name);
        }
    }
    std::filesystem::path data() const { return home.data(); }
    std::filesystem::path root() const { return home.root(); }

    TestHome home;
    velora::testing::ScopedEnvironment environment;
};

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of `size` zero bytes that takes no room on disk.
inline void writeSparse(const std::filesystem::path& path, std::int64_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

// Every file of the real table at its size (contents are not checked by completeness).
inline void fillWithTableSizes(const std::filesystem::path& folder) {
    for (const auto& entry : Model::files()) writeSparse(folder / entry.path, entry.size);
}

inline std::string sha256Hex(const std::string& bytes) {
    return velora::HashState::hex(velora::HashState::Algorithm::sha256, bytes);
}

// Repeating text of `size` bytes that differs from file to file.
inline std::string content(const std::string& seed, std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += seed + std::to_string(i) + "\n";
    bytes.resize(size);
    return bytes;
}

// The three-file table of the hub tests: a nested file, a large one, a small one.
struct HubTable {
    static constexpr const char* repo = "test/speech";

    HubTable() {
        const std::vector<std::pair<std::string, std::size_t>> layout = {
            {"a/b.bin", 10 * 1024}, {"c.bin", 1024 * 1024}, {"vocab.json", 100}};
        for (const auto& [path, size] : layout) {
            const std::string bytes = content(path, size);
            bodies.push_back(bytes);
            files.push_back({path, sha256Hex(bytes), static_cast<std::int64_t>(size)});
            hub.addFile(repo, path, bytes);
        }
    }

    std::string base() const { return hub.baseURL() + "/" + repo + "/resolve/main"; }
    std::int64_t total() const {
        std::int64_t sum = 0;
        for (const auto& file : files) sum += file.size;
        return sum;
    }

    testsupport::LocalHub hub;
    std::vector<Model::File> files;
    std::vector<std::string> bodies;
};

}  // namespace tamo::testing
