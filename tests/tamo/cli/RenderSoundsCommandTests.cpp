/*
 * Runs the sound export against a real temporary folder and checks the files, the exit value and
 * the error text it leaves. The fixture gives each test a folder of its own and removes it
 * afterwards, so tests can plant files or folders in the way of the export. The cases are a full
 * export, a folder that has to be made first, and a write that fails part way.
 */
#include "tamo/cli/RenderSoundsCommand.h"
#include "tamo/sounds/Chime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace {

using tamo::Chime;
using tamo::cli::RenderSoundsCommand;

class SoundsFolder : public ::testing::Test {
protected:
    // The random suffix keeps test processes that run side by side out of each other's folders.
    SoundsFolder() {
        std::random_device random;
        root_ = std::filesystem::temp_directory_path() / ("tamo-sounds-" + std::to_string(random()));
        std::filesystem::create_directories(root_);
    }
    ~SoundsFolder() override {
        // With an error_code a failed removal is dropped; an exception leaving the destructor
        // would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path root_;
};

TEST_F(SoundsFolder, WritesTheSevenSoundsNumberedInOrder) {
    // A file already at the last name shows that it gets replaced: the byte comparison below fails
    // on leftover text.
    std::ofstream(root_ / "07 hooray.wav") << "an older export";
    std::ostringstream errors;
    ASSERT_EQ(RenderSoundsCommand::run(root_, errors), 0);
    EXPECT_EQ(errors.str(), "");

    std::set<std::string> names;
    // The iterator promises no order, so the names go into a set; an extra file fails the
    // comparison as surely as a missing one.
    for (const auto& entry : std::filesystem::directory_iterator(root_)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"01 start.wav", "02 stop.wav", "03 check.wav", "04 uncheck.wav",
                                            "05 select.wav", "06 refused.wav", "07 hooray.wav"}));
    const std::vector<std::byte> hooray = Chime::wav(Chime::samples(Chime::Sound::hooray));
    EXPECT_EQ(read(root_ / "07 hooray.wav"),
              std::string(reinterpret_cast<const char*>(hooray.data()), hooray.size()));
    // 44 + 14994 = 15038 bytes, so a change in the length of the first sound shows up here.
    EXPECT_EQ(read(root_ / "01 start.wav").size(), 44u + 2 * 7497);
}

TEST_F(SoundsFolder, AMissingFolderIsMadeWithItsParents) {
    const auto missing = root_ / "not here" / "sounds";
    std::ostringstream errors;
    ASSERT_EQ(RenderSoundsCommand::run(missing, errors), 0) << errors.str();
    EXPECT_TRUE(std::filesystem::is_regular_file(missing / "07 hooray.wav"));

    // A folder that cannot be made is named, and nothing is written.
    std::ofstream(root_ / "a file") << "not a folder";
    // A regular file stands where a parent folder is needed, which fails for root too, unlike a
    // folder without write permission.
    const auto impossible = root_ / "a file" / "sounds";
    std::ostringstream refused;
    EXPECT_NE(RenderSoundsCommand::run(impossible, refused), 0);
    EXPECT_NE(refused.str().find(impossible.string()), std::string::npos) << refused.str();
    EXPECT_NE(refused.str().find("Not a directory"), std::string::npos) << refused.str();
}

TEST_F(SoundsFolder, StopsAtTheFirstFileThatCannotBeWrittenAndKeepsEarlierOnes) {
    // Only the third name is blocked, so the first two writes succeed and the fourth must not be
    // tried.
    std::filesystem::create_directory(root_ / "03 check.wav");  // a folder where a file should go
    std::ostringstream errors;
    EXPECT_NE(RenderSoundsCommand::run(root_, errors), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "01 start.wav"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "02 stop.wav"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "04 uncheck.wav"));
    EXPECT_NE(errors.str().find("03 check.wav"), std::string::npos) << errors.str();
}

}  // namespace
