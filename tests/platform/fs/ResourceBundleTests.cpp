#include "platform/fs/ResourceBundle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace {

namespace fsys = std::filesystem;
namespace ResourceBundle = platform::fs::ResourceBundle;

class ResourceBundleTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv("VELORA_RESOURCES")) saved_ = value;
        folder_ = fsys::temp_directory_path() /
                  ("resource-bundle-tests-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fsys::create_directories(folder_ / "sub.json");
        std::ofstream(folder_ / "data.zz") << "x";
        std::ofstream(folder_ / "plain") << "x";
        ::setenv("VELORA_RESOURCES", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("VELORA_RESOURCES", saved_->c_str(), 1);
        } else {
            ::unsetenv("VELORA_RESOURCES");
        }
        fsys::remove_all(folder_);
    }

    fsys::path folder_;
    std::optional<std::string> saved_;
};

TEST_F(ResourceBundleTests, FindsFilesOfTheConfiguredFolderOnly) {
    EXPECT_EQ(ResourceBundle::directory(), folder_);
    EXPECT_EQ(ResourceBundle::url("data", "zz"), folder_ / "data.zz");
    EXPECT_EQ(ResourceBundle::url("plain", ""), folder_ / "plain");
    EXPECT_EQ(ResourceBundle::url("data", "json"), std::nullopt) << "wrong extension";
    EXPECT_EQ(ResourceBundle::url("sub", "json"), std::nullopt) << "a folder is no resource";
    EXPECT_EQ(ResourceBundle::url("", "zz"), std::nullopt);
    EXPECT_EQ(ResourceBundle::url("luxtts_en_us_g2p_aux", "json"), std::nullopt)
        << "the configured folder alone is searched, not the shipped data";

    ::setenv("VELORA_RESOURCES", (folder_ / "missing").c_str(), 1);
    EXPECT_EQ(ResourceBundle::url("data", "zz"), std::nullopt) << "a missing folder answers absent";
}

TEST_F(ResourceBundleTests, WithoutTheVariableTheFolderIsBesideTheExecutable) {
    for (const bool empty : {false, true}) {
        if (empty) {
            ::setenv("VELORA_RESOURCES", "", 1);
        } else {
            ::unsetenv("VELORA_RESOURCES");
        }
        const auto executable = fsys::read_symlink("/proc/self/exe");
        EXPECT_EQ(ResourceBundle::directory(), executable.parent_path().parent_path() / "share" / "velora");
        EXPECT_EQ(ResourceBundle::url("data", "zz"), std::nullopt);
        // Not installed beside this test program: the build's own shipped data serves.
        const auto shipped = ResourceBundle::url("luxtts_en_us_g2p_aux", "json");
        ASSERT_TRUE(shipped.has_value());
        EXPECT_EQ(shipped->parent_path().filename(), "velora");
        EXPECT_EQ(shipped->parent_path().parent_path().filename(), "resources");
    }
}

}  // namespace
