/*
 * Runs the lookup and creation of the cache folder against a throwaway directory tree. The fixture
 * makes a unique root and points HOME into it, then each test sets up the environment or the disk,
 * calls ensure() and checks the returned path and what exists afterwards. An absolute
 * XDG_CACHE_HOME wins, other values fall back to .cache under the home folder, and an obstacle on
 * the path surfaces as a FileError.
 */
#include "velora/tts/shared/TtsCacheDirectory.h"

#include "platform/error/FileError.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using velora::testing::ScopedEnvironment;

namespace {

// A fresh temporary folder standing in for the user's home and cache folders,
// with the environment pointed at it for one test.
class TtsCacheDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tts-cache-XXXXXX").string();
        // mkdtemp creates the folder and replaces the X characters in place, so it needs the
        // writable buffer and root_ can be set only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Only the variable is set; the home folder is not created, so tests can tell whether
        // ensure() made it.
        environment_.set("HOME", (root_ / "home").string());
        environment_.unset("XDG_CACHE_HOME");
    }
    void TearDown() override {
        // The error_code form keeps a failed cleanup from throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void writeFile(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not a folder";
    }

    // The FileError ensure() throws; fails the test when it throws nothing.
    static platform::FileError ensureFailure() {
        try {
            velora::TtsCacheDirectory::ensure();
        } catch (const platform::FileError& error) {
            return error;
        }
        // ADD_FAILURE records the failure but does not leave the function, so a placeholder error
        // still has to be returned. An exception of another type is not caught here and passes to
        // the test framework.
        ADD_FAILURE() << "ensure() did not throw";
        return platform::FileError(0, "none", "");
    }

    fs::path root_;
    ScopedEnvironment environment_;
};

TEST_F(TtsCacheDirectoryTest, CreatesTheFolderUnderAnAbsoluteCacheHomeOnce) {
    environment_.set("XDG_CACHE_HOME", (root_ / "cache" / "deep").string());
    const fs::path expected = root_ / "cache" / "deep" / "velora";

    EXPECT_EQ(velora::TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    const fs::path marker = expected / "model.bin";
    // The file has to survive the second ensure(), which shows that an existing folder is reused
    // and not emptied or made anew.
    std::ofstream(marker) << "kept";

    EXPECT_EQ(velora::TtsCacheDirectory::ensure(), expected);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(root_ / "home")) << "nothing else is created";
}

TEST_F(TtsCacheDirectoryTest, FallsBackToTheHomeCacheFolder) {
    // Unset, empty and relative values must all give the same folder. The first pass creates it
    // and the later ones find it there. The cast gives the list one element type, as nullptr alone
    // has a type of its own.
    for (const char* cacheHome : {static_cast<const char*>(nullptr), "", "relative/cache"}) {
        if (cacheHome) {
            environment_.set("XDG_CACHE_HOME", cacheHome);
        } else {
            environment_.unset("XDG_CACHE_HOME");
        }
        const fs::path expected = root_ / "home" / ".cache" / "velora";
        EXPECT_EQ(velora::TtsCacheDirectory::ensure(), expected) << (cacheHome ? cacheHome : "(unset)");
        EXPECT_TRUE(fs::is_directory(expected));
    }
    // A relative value taken literally would have made its folder under the working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(TtsCacheDirectoryTest, AcceptsALinkToAFolder) {
    fs::create_directories(root_ / "elsewhere");
    fs::create_directories(root_ / "home" / ".cache");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "home" / ".cache" / "velora");
    // The result is the path of the link, not the folder it points to.
    EXPECT_EQ(velora::TtsCacheDirectory::ensure(), root_ / "home" / ".cache" / "velora");
}

TEST_F(TtsCacheDirectoryTest, SomethingOtherThanAFolderInTheWayIsAFileError) {
    struct Case {
        const char* name;
        fs::path file;      // the regular file written first
        fs::path reported;  // the path the error names
        int code;
    };
    const Case cases[] = {
        // A file named velora would make every later write fail far from here.
        {"file at the path", root_ / "home" / ".cache" / "velora", root_ / "home" / ".cache" / "velora", ENOTDIR},
        {"file as a parent", root_ / "home" / ".cache", root_ / "home" / ".cache" / "velora", ENOTDIR},
    };
    for (const auto& c : cases) {
        // The first case leaves .cache behind as a folder, and the second needs a regular file at
        // that very place.
        fs::remove_all(root_ / "home");
        writeFile(c.file);
        const platform::FileError error = ensureFailure();
        EXPECT_EQ(error.domain(), platform::errorDomain::posix) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
        // Both cases report the velora path, even when the file in the way is its parent.
        EXPECT_EQ(error.path(), c.reported) << c.name;
        EXPECT_NE(error.description().find(c.reported.string()), std::string::npos) << error.description();
        EXPECT_TRUE(fs::is_regular_file(c.file)) << "the file is left alone: " << c.name;
    }
}

}  // namespace
