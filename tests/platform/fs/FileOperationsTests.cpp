#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;
using platform::FileError;

// A fresh folder under `base`, removed with everything in it at the end.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const fsys::path& base = fsys::temp_directory_path()) {
        std::random_device random;
        path_ = base / ("fs-tests-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fsys::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fsys::remove_all(path_, ignored);
    }
    const fsys::path& path() const { return path_; }

private:
    fsys::path path_;
};

std::string contentsOf(const fsys::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

void writeFile(const fsys::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const fsys::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Runs `body` with the process umask set to `mask`.
template <class Body>
void withUmask(mode_t mask, Body body) {
    const mode_t previous = ::umask(mask);
    body();
    ::umask(previous);
}

template <class Body>
FileError fileErrorFrom(Body body) {
    try {
        body();
    } catch (const FileError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a FileError";
    return FileError(0, "none", "");
}

TEST(AtomicWrite, CreatesOrReplacesTheFileAndLeavesNothingElse) {
    TemporaryFolder folder;
    const auto target = folder.path() / "marker";
    platform::fs::atomicWrite(target, std::string_view("first\n"));
    EXPECT_EQ(contentsOf(target), "first\n");
    const std::vector<std::byte> bytes = {std::byte{0}, std::byte{0xff}, std::byte{'x'}};
    platform::fs::atomicWrite(target, bytes);
    EXPECT_EQ(contentsOf(target), std::string("\0\xffx", 3));
    platform::fs::atomicWrite(target, std::string_view());
    EXPECT_EQ(contentsOf(target), "");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"marker"});
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST(AtomicWrite, WritesLargeContentsWhole) {
    TemporaryFolder folder;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    platform::fs::atomicWrite(folder.path() / "big", big);
    EXPECT_EQ(contentsOf(folder.path() / "big"), big);
}

TEST(AtomicWrite, AFailedReplaceKeepsTheOldItemAndRemovesTheTemporaryFile) {
    TemporaryFolder folder;
    // A folder in the way makes the final rename fail after the data was written.
    const auto target = folder.path() / "occupied";
    fsys::create_directory(target);
    writeFile(target / "inside", "kept");
    const FileError error = fileErrorFrom([&] { platform::fs::atomicWrite(target, std::string_view("new")); });
    EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code(), EISDIR);
    EXPECT_NE(std::string(error.what()).find("occupied"), std::string::npos);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(contentsOf(target / "inside"), "kept");
}

// Leaving the flushing to the system changes nothing a reader can see.
TEST(AtomicWrite, WithoutFlushingReplacesAndCleansUpAlike) {
    for (const auto durability : {platform::fs::Durability::durable, platform::fs::Durability::visible}) {
        SCOPED_TRACE(durability == platform::fs::Durability::durable ? "durable" : "visible");
        TemporaryFolder folder;
        const auto target = folder.path() / "validator";
        platform::fs::atomicWrite(target, std::string_view("\"etag-1\""), durability);
        platform::fs::atomicWrite(target, std::string_view("\"etag-22\""), durability);
        EXPECT_EQ(contentsOf(target), "\"etag-22\"");
        EXPECT_EQ(modeOf(target), 0600u);

        const auto occupied = folder.path() / "occupied";
        fsys::create_directory(occupied);
        const FileError error =
            fileErrorFrom([&] { platform::fs::atomicWrite(occupied, std::string_view("new"), durability); });
        EXPECT_EQ(error.code(), EISDIR);
        EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"occupied", "validator"}));
    }
}

TEST(AtomicWrite, AMissingFolderIsAMissingFileError) {
    TemporaryFolder folder;
    const FileError error =
        fileErrorFrom([&] { platform::fs::atomicWrite(folder.path() / "absent" / "file", std::string_view("x")); });
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_TRUE(platform::isMissingFile(error));
}

TEST(MoveItem, RenamesWithinAFileSystemReplacingAFileAtTheDestination) {
    TemporaryFolder folder;
    writeFile(folder.path() / "model.partial", "new weights");
    writeFile(folder.path() / "model", "old weights");
    platform::fs::moveItem(folder.path() / "model.partial", folder.path() / "model");
    EXPECT_EQ(contentsOf(folder.path() / "model"), "new weights");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"model"});
}

TEST(MoveItem, AMissingSourceFailsWithAMissingFileErrorAndTouchesNothing) {
    TemporaryFolder folder;
    writeFile(folder.path() / "destination", "stays");
    const FileError error =
        fileErrorFrom([&] { platform::fs::moveItem(folder.path() / "absent", folder.path() / "destination"); });
    EXPECT_TRUE(platform::isMissingFile(error));
    EXPECT_EQ(error.path(), folder.path() / "absent");
    EXPECT_EQ(contentsOf(folder.path() / "destination"), "stays");
}

// The copy fallback needs two file systems; /dev/shm is a separate tmpfs on
// most Linux systems.
class MoveAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        struct stat shm {};
        struct stat tmp {};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(fsys::temp_directory_path().c_str(), &tmp) != 0 ||
            shm.st_dev == tmp.st_dev) {
            GTEST_SKIP() << "no second file system to move across";
        }
        source_ = std::make_unique<TemporaryFolder>("/dev/shm");
        destination_ = std::make_unique<TemporaryFolder>();
    }
    std::unique_ptr<TemporaryFolder> source_;
    std::unique_ptr<TemporaryFolder> destination_;
};

TEST_F(MoveAcrossFileSystems, CopiesAFileThenRemovesTheSource) {
    writeFile(source_->path() / "blob", std::string(200000, 'b'));
    ::chmod((source_->path() / "blob").c_str(), 0640);
    writeFile(destination_->path() / "blob", "old");
    platform::fs::moveItem(source_->path() / "blob", destination_->path() / "blob");
    EXPECT_EQ(contentsOf(destination_->path() / "blob"), std::string(200000, 'b'));
    EXPECT_EQ(modeOf(destination_->path() / "blob"), 0640u);
    EXPECT_FALSE(fsys::exists(source_->path() / "blob"));
    EXPECT_EQ(namesIn(destination_->path()), std::vector<std::string>{"blob"});
}

TEST_F(MoveAcrossFileSystems, CopiesAFolderTree) {
    const auto tree = source_->path() / "model.mlmodelc";
    fsys::create_directories(tree / "weights");
    writeFile(tree / "model.mil", "program");
    writeFile(tree / "weights" / "weight.bin", "0123");
    fsys::create_symlink("weights/weight.bin", tree / "link");
    platform::fs::moveItem(tree, destination_->path() / "model.mlmodelc");
    const auto moved = destination_->path() / "model.mlmodelc";
    EXPECT_EQ(contentsOf(moved / "model.mil"), "program");
    EXPECT_EQ(contentsOf(moved / "weights" / "weight.bin"), "0123");
    EXPECT_EQ(fsys::read_symlink(moved / "link"), "weights/weight.bin");
    EXPECT_FALSE(fsys::exists(tree));
}

TEST_F(MoveAcrossFileSystems, AFailedCopyKeepsTheSourceAndLeavesNoTemporaryItem) {
    writeFile(source_->path() / "blob", "precious");
    fsys::create_directory(destination_->path() / "blob");
    writeFile(destination_->path() / "blob" / "x", "occupied");
    EXPECT_THROW(platform::fs::moveItem(source_->path() / "blob", destination_->path() / "blob"), FileError);
    EXPECT_EQ(contentsOf(source_->path() / "blob"), "precious");
    EXPECT_EQ(namesIn(destination_->path()), std::vector<std::string>{"blob"});
}

TEST(CreateOwnerOnlyFile, IsOwnerOnlyWhateverTheUmaskAndNeverReusesAFile) {
    TemporaryFolder folder;
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        const auto path = folder.path() / ("file-" + std::to_string(mask));
        withUmask(mask, [&] {
            platform::fs::UniqueFd file = platform::fs::createOwnerOnlyFile(path);
            ASSERT_TRUE(file);
            EXPECT_EQ(::write(file.get(), "abc", 3), 3);
        });
        EXPECT_EQ(modeOf(path), 0600u) << "umask " << mask;
        EXPECT_EQ(contentsOf(path), "abc");
        const FileError error = fileErrorFrom([&] { platform::fs::createOwnerOnlyFile(path); });
        EXPECT_EQ(error.code(), EEXIST);
        EXPECT_EQ(contentsOf(path), "abc");
    }
}

TEST(CreateOwnerOnlyDirectory, CreatesParentsAndTightensAnExistingFolder) {
    TemporaryFolder folder;
    const auto meeting = folder.path() / "Meetings" / "1700000000000-abcdef12";
    withUmask(0, [&] { platform::fs::createOwnerOnlyDirectory(meeting); });
    EXPECT_EQ(modeOf(meeting), 0700u);
    ::chmod(meeting.c_str(), 0755);
    writeFile(meeting / "meeting.json", "{}");
    platform::fs::createOwnerOnlyDirectory(meeting);
    EXPECT_EQ(modeOf(meeting), 0700u);
    EXPECT_EQ(contentsOf(meeting / "meeting.json"), "{}");
}

TEST(CreateOwnerOnlyDirectory, AFileInTheWayIsNotADirectory) {
    TemporaryFolder folder;
    writeFile(folder.path() / "taken", "x");
    const FileError error = fileErrorFrom([&] { platform::fs::createOwnerOnlyDirectory(folder.path() / "taken"); });
    EXPECT_EQ(error.code(), ENOTDIR);
}

TEST(CreateOwnerOnlyDirectories, MissingParentsAreOwnerOnlyExistingOnesUntouched) {
    TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const fsys::path meeting = folder.path() / "Tamo" / "Meetings" / "1";
    withUmask(0, [&] { platform::fs::createOwnerOnlyDirectories(meeting); });
    EXPECT_EQ(modeOf(folder.path()), 0755u);
    EXPECT_EQ(modeOf(folder.path() / "Tamo"), 0700u);
    EXPECT_EQ(modeOf(folder.path() / "Tamo" / "Meetings"), 0700u);
    EXPECT_EQ(modeOf(meeting), 0700u);

    writeFile(folder.path() / "file", "x");
    const FileError error = fileErrorFrom([&] { platform::fs::createOwnerOnlyDirectories(folder.path() / "file" / "a"); });
    EXPECT_EQ(error.code(), ENOTDIR);
}

TEST(UniqueFd, ClosesOnDestructionAndHandsOverOnMove) {
    TemporaryFolder folder;
    int raw = -1;
    {
        platform::fs::UniqueFd first = platform::fs::createOwnerOnlyFile(folder.path() / "f");
        raw = first.get();
        platform::fs::UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
