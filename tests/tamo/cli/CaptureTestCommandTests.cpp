// The capture test mode: its seconds argument, its report lines, a capture
// that cannot start, a folder that cannot hold the files, and the program
// killed while it records.
#include "tamo/cli/CaptureTestCommand.h"

#include "tamo/capture/SampleFile.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace {

using tamo::cli::CaptureTestCommand;
using tamo::testing::ChildProcess;
using tamo::testing::eventually;
using tamo::testing::PulseDaemon;
namespace fs = std::filesystem;
using Folder = coreml::testing::TemporaryFolder;

// A newline at the end of the text adds no empty last element, so the size of the result is the
// number of lines printed; an empty text gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(CaptureTestSeconds, TheWholeTextMustBeANumber) {
    // The sign is no matter for the parser: "-1" is read as a number. A space on either side, a
    // unit after the digits and the empty text each give nullopt, which keeps them apart from a
    // real 0.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"2", 2.0},       {"0.5", 0.5},          {"-1", -1.0},         {"1e1", 10.0},
        {"", std::nullopt}, {"two", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt},
        {"2s", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(CaptureTestCommand::parseSeconds(text), seconds) << text;
}

TEST(CaptureTestFiles, AFolderThatCannotHoldThemEndsTheModeWithTheError) {
    Folder folder;
    fs::create_directories(folder.path());
    // A plain file where a parent folder is needed stops the creation of "cap" for every user,
    // where permission bits would not stop root.
    std::ofstream(folder.path() / "plain") << "a file, not a folder";
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_NE(CaptureTestCommand::run(0, folder.path() / "plain" / "cap", out, err), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("others.pcm"), std::string::npos) << err.str();
}

// One server is started for the whole suite and held in a static member, so its tests share it;
// the reset ends it with the suite, not at program exit.
class CaptureTestWithoutOutputDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(PulseDaemon::Layout::noOutputDevice); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    static inline std::unique_ptr<PulseDaemon> daemon;
};

TEST_F(CaptureTestWithoutOutputDevice, ReportsTheFailedStreamAndRecordsTheOther) {
    Folder folder;
    std::ostringstream out;
    std::ostringstream err;
    // One side without a device is no failure of the run: the status stays 0, and the lost side
    // still gets its own line, with zero seconds and zero level.
    EXPECT_EQ(CaptureTestCommand::run(2, folder.path() / "cap", out, err), 0);
    auto printed = lines(out.str());
    ASSERT_EQ(printed.size(), 3u) << out.str();
    EXPECT_EQ(printed[0], "system audio: System audio: no output device (0)");
    EXPECT_EQ(printed[1], "others: 0.0 s, rms 0.0000");
    double seconds = 0;
    double rms = 0;
    char check[8] = {};
    // The last conversion takes any character after the level: a clean line fills two values, and
    // trailing text would make the count 3.
    ASSERT_EQ(std::sscanf(printed[2].c_str(), "mic: %lf s, rms %lf%1s", &seconds, &rms, check), 2) << printed[2];
    char again[64];
    // Scanning alone would also take "mic: 2 s, rms 0.35"; printed back, that reads "mic: 2.0 s,
    // rms 0.3500" and differs, so the comparison pins the number of decimals.
    std::snprintf(again, sizeof again, "mic: %.1f s, rms %.4f", seconds, rms);
    EXPECT_EQ(printed[2], again) << "one decimal for the seconds, four for the level";
    // How much sound arrives within the recording's time depends on how busy
    // the machine is; that the microphone's sound arrived, and is the sine
    // source's, does not.
    EXPECT_GT(seconds, 0.0);
    // A sine's level is its amplitude over the square root of two: 0.5 / 1.4142 = 0.3536.
    EXPECT_NEAR(rms, 0.3536, 0.01) << "the sine source, amplitude 0.5";
    EXPECT_EQ(err.str(), "");
}

class CaptureTestProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }
    static inline std::unique_ptr<PulseDaemon> daemon;
};

TEST_F(CaptureTestProgram, KilledMidRecordingLeavesWholeOwnerOnlyFiles) {
    Folder folder;
    auto others = folder.path() / "others.pcm";
    auto mic = folder.path() / "mic.pcm";
    // Ten minutes, so that the recording cannot end by itself before the kill.
    ChildProcess tamo({TAMO_PROGRAM, "--capture-test", "600", folder.path().string()});
    // The files do not exist until the program has opened them; the overload with an error code
    // makes that a size of 0 instead of an exception, so the wait below can poll.
    auto size = [](const fs::path& path) {
        std::error_code error;
        auto bytes = fs::file_size(path, error);
        return error ? 0 : bytes;
    };
    ASSERT_TRUE(eventually(folder.path(), [&] { return size(others) >= 6400 && size(mic) >= 6400; }));
    // Taken before the kill: the program may write more until the signal lands, so the sizes
    // afterwards are compared with "at least".
    auto othersBefore = size(others);
    auto micBefore = size(mic);
    // SIGKILL cannot be caught, so no handler or destructor of the program gets to finish the
    // files; what is checked below is what was already written.
    tamo.stop(SIGKILL);
    EXPECT_EQ(tamo.wait(), -1);
    for (const auto& [path, before] : {std::pair{others, othersBefore}, std::pair{mic, micBefore}}) {
        auto bytes = size(path);
        EXPECT_GE(bytes, before) << path;
        EXPECT_EQ(bytes % 2, 0u) << path << ": every block is whole";
        EXPECT_EQ(tamo::SampleFile::read(path).size(), bytes / 2) << path;
        struct stat info {};
        ::stat(path.c_str(), &info);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
}

TEST_F(CaptureTestProgram, RunsOnlyWithSecondsThatAreANumberAndAFolder) {
    Folder folder;
    fs::create_directories(folder.path());
    auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TAMO_PROGRAM);
        ChildProcess tamo(arguments, {}, folder.path() / "output.txt");
        tamo.wait();
        std::ifstream file(folder.path() / "output.txt");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Removed after each run, so that no run is judged by the text of the one before.
        fs::remove(folder.path() / "output.txt");
        return text;
    };
    auto cap = (folder.path() / "cap").string();
    // Zero seconds is a valid length: both files are made and both lines printed.
    auto printed = lines(run({"--capture-test", "0", cap}));
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_TRUE(printed[0].starts_with("others: 0.")) << printed[0];
    EXPECT_TRUE(printed[0].ends_with(", each application")) << "what the others' side came from: " << printed[0];
    EXPECT_TRUE(printed[1].starts_with("mic: 0.")) << printed[1];
    EXPECT_TRUE(fs::exists(folder.path() / "cap" / "mic.pcm"));
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--capture-test", "two", cap + "2"},
                                                                      {"--capture-test", "2"},
                                                                      {"--capture-test", " 2", cap + "2"}}) {
        EXPECT_EQ(run(arguments).find("others:"), std::string::npos) << arguments[1];
        // No accepted run uses this folder name, so if it exists, a refused run made it.
        EXPECT_FALSE(fs::exists(cap + "2")) << arguments[1];
    }
}

}  // namespace
