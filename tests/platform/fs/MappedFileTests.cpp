#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"
#include "platform/fs/MappedFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace {

namespace fsys = std::filesystem;
using platform::fs::MappedFile;

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fsys::temp_directory_path() /
                  ("mapped-file-tests-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fsys::create_directories(folder_);
    }
    void TearDown() override { fsys::remove_all(folder_); }

    fsys::path write(const std::string& name, const std::string& contents) {
        std::ofstream(folder_ / name, std::ios::binary) << contents;
        return folder_ / name;
    }

    fsys::path folder_;
};

std::string text(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(MappedFileTest, MapsTheWholeFileAndServesRanges) {
    const MappedFile file(write("blob", "0123456789"));
    EXPECT_EQ(file.size(), 10u);
    EXPECT_EQ(text(file.bytes()), "0123456789");
    EXPECT_EQ(text(file.span(3, 4)), "3456");
    EXPECT_EQ(text(file.span(0, 10)), "0123456789");
    EXPECT_TRUE(file.span(10, 0).empty());
}

TEST_F(MappedFileTest, RangesOutsideTheFileAreRefused) {
    const MappedFile file(write("blob", "0123456789"));
    constexpr auto huge = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t offset;
        std::uint64_t length;
    } outside[] = {{10, 1}, {11, 0}, {0, 11}, {9, 2}, {1, huge}, {huge, 2}, {huge, 0}};
    for (const auto& range : outside) {
        try {
            file.span(range.offset, range.length);
            ADD_FAILURE() << "accepted offset " << range.offset << " length " << range.length;
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.code(), ERANGE);
            EXPECT_EQ(error.path(), file.path());
        }
    }
}

TEST_F(MappedFileTest, AnEmptyFileIsAnEmptyMapping) {
    const MappedFile file(write("empty", ""));
    EXPECT_EQ(file.size(), 0u);
    EXPECT_TRUE(file.span(0, 0).empty());
    EXPECT_THROW(file.span(0, 1), platform::FileError);
}

TEST_F(MappedFileTest, MissingFilesAndFoldersCannotBeMapped) {
    try {
        MappedFile missing(folder_ / "absent.bin");
        ADD_FAILURE() << "mapped a missing file";
    } catch (const platform::FileError& error) {
        EXPECT_TRUE(platform::isMissingFile(error));
        EXPECT_NE(std::string(error.what()).find("absent.bin"), std::string::npos);
    }
    try {
        MappedFile folder(folder_);
        ADD_FAILURE() << "mapped a folder";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
}

TEST_F(MappedFileTest, MovingHandsTheMappingOver) {
    MappedFile first(write("a", "abc"));
    MappedFile second(std::move(first));
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(text(second.bytes()), "abc");
    MappedFile third(write("b", "xy"));
    third = std::move(second);
    EXPECT_EQ(text(third.bytes()), "abc");
    EXPECT_THROW(first.span(0, 1), platform::FileError);
}

}  // namespace
