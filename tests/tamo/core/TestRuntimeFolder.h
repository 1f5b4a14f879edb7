// A runtime folder for a whole test program, made and removed by the parent.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <system_error>

namespace tamo::testing {

// Qt makes $TMPDIR/runtime-<user> when XDG_RUNTIME_DIR is unset and never
// removes it. The program therefore runs with a runtime folder of its own,
// removed at its end; each Qt test program registers one. A death test's
// child, which runs the program again, finds the variable set and keeps the
// parent's folder.
class TestRuntimeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old && *old) return;
        std::string pattern = (std::filesystem::temp_directory_path() / ("tamo-runtime-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a runtime folder in " + pattern);
        folder_ = pattern;
        ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (folder_.empty()) return;
        ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

}  // namespace tamo::testing
