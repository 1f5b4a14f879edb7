#include "platform/fs/ResourceBundle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

TEST_F(ResourceBundleTests, OnlyAProgramInsideItsBuildTreeSearchesItsSources) {
    ::unsetenv("VELORA_RESOURCES");
    const fsys::path build = "/home/ann/tamo/build";
    const fsys::path sources = "/home/ann/tamo/resources/velora";
    struct Case {
        fsys::path executable;
        bool searchesSources;
    };
    const Case cases[] = {
        {build / "src/tamo/tamo", true},
        {build / "tests/platform/fs/./test_platform_fs", true},
        {"/usr/local/bin/tamo", false},
        {"/home/ann/.local/bin/tamo", false},
        {"/home/ann/tamo/build-old/src/tamo/tamo", false},
        {build / "../bin/tamo", false},
    };
    for (const auto& c : cases) {
        const auto folders = ResourceBundle::searchFolders(c.executable, build, sources);
        ASSERT_FALSE(folders.empty()) << c.executable;
        EXPECT_EQ(folders.front(), c.executable.parent_path().parent_path() / "share" / "velora") << c.executable;
        EXPECT_EQ(std::find(folders.begin(), folders.end(), sources) != folders.end(), c.searchesSources)
            << c.executable;
    }
    EXPECT_TRUE(ResourceBundle::searchFolders({}, build, sources).empty());

    ::setenv("VELORA_RESOURCES", folder_.c_str(), 1);
    EXPECT_EQ(ResourceBundle::searchFolders(build / "src/tamo/tamo", build, sources), std::vector{folder_});
}

}  // namespace
