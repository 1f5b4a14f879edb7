// Raw sample files: the stored form of a sample, reading back, creation over
// what was there, the first sample's time, the level, closing, and a disk
// that fills up while recording.
#include "tamo/capture/SampleFile.h"

#include "platform/error/FileError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives SampleFile through real files and checks the bytes on disk, the decoded samples and the
// running figures it reports. Tests that write work inside a TempFolder, declared before the
// SampleFile so that it is destroyed after it. Samples go in through append, and close comes
// before the file itself is inspected, because appends are queued. The disk-full check spans two
// tests: DropsBlocksAndKeepsRecording starts this same program again, passing environ plus one
// extra variable, and ChildProcess does the recording under a file size limit.
extern char** environ;

namespace {

using tamo::SampleFile;
namespace fs = std::filesystem;

class TempFolder {
public:
    // The process id and a random number keep test programs running side by side out of each
    // other's folders.
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("tamo-samples-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal instead of throwing, which would end
        // the program from a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The temporary stream closes at the end of the statement, so the bytes are in the file when this
// returns.
void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Permission bits only, with the file type masked off. The struct starts zeroed, so a failed stat
// gives 0, which matches none of the modes expected here.
unsigned mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Scaling is by 32767 and cuts toward zero: 0.5 gives 16383.5, stored as 16383, and -0.5 gives
// -16383. Values beyond full scale clamp, so -32768 is not produced even for minus infinity, and
// NaN lands on 32767.
TEST(SampleFileFormat, StoredFormOfASample) {
    const std::pair<float, std::int16_t> cases[] = {
        {1.0f, 32767},   {0.99999f, 32766}, {0.5f, 16383},   {-0.5f, -16383},
        {0.00001f, 0},   {-1.0f, -32767},   {-2.0f, -32767}, {3.0f, 32767},
        {std::numeric_limits<float>::quiet_NaN(), 32767},   {-std::numeric_limits<float>::infinity(), -32767},
    };
    for (const auto& [sample, stored] : cases) EXPECT_EQ(SampleFile::toInt16(sample), stored) << sample;
}

TEST(SampleFileFormat, ReadingBack) {
    TempFolder folder;
    // The explicit lengths matter: several cases contain zero bytes, at which a plain literal
    // would be cut short.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<float> samples;
    } cases[] = {
        {"highest", std::string("\xff\x7f", 2), {1.0f}},
        {"lowest written", std::string("\x01\x80", 2), {-1.0f}},
        {"lowest possible", std::string("\x00\x80", 2), {-32768.0f / 32767.0f}},
        {"little-endian", std::string("\x01\x00\x00\x01", 4), {1.0f / 32767.0f, 256.0f / 32767.0f}},
        {"odd trailing byte", std::string("\xff\x7f\x12", 3), {1.0f}},
        {"one byte", std::string("\x12", 1), {}},
        {"empty", std::string(), {}},
    };
    for (const auto& c : cases) {
        writeBytes(folder.path() / "x.pcm", c.bytes);
        EXPECT_EQ(SampleFile::read(folder.path() / "x.pcm"), c.samples) << c.what;
    }
    // Reading reports an unreadable path as no samples, not as an exception, unlike creating a
    // file.
    EXPECT_TRUE(SampleFile::read(folder.path() / "missing.pcm").empty());
    EXPECT_TRUE(SampleFile::read(folder.path()).empty()) << "a folder";
}

TEST(SampleFileFormat, WrittenSamplesComeBackWithinOneStep) {
    TempFolder folder;
    std::vector<float> samples;
    // The 1.2 amplitude pushes the peaks past full scale, so clamping is covered too. Cutting
    // toward zero loses less than one step, hence the tolerance of 1/32767.
    for (int i = 0; i < 1000; ++i) samples.push_back(std::sin(i * 0.05f) * 1.2f);
    {
        SampleFile file(folder.path() / "x.pcm");
        file.append(samples);
        file.close();
    }
    auto back = SampleFile::read(folder.path() / "x.pcm");
    ASSERT_EQ(back.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(back[i], std::clamp(samples[i], -1.0f, 1.0f), 1.0f / 32767) << i;
}

TEST(SampleFileCreation, EmptiesAnExistingFileAndMakesItOwnerOnly) {
    TempFolder folder;
    auto path = folder.path() / "mic.pcm";
    // The old content and the wider mode set next show that opening an existing file both empties
    // it and tightens its permissions; a mode given only at creation would leave 0644.
    writeBytes(path, "old recording");
    ::chmod(path.c_str(), 0644);
    SampleFile file(path);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(mode(path), 0600u);
    SampleFile fresh(folder.path() / "others.pcm");
    EXPECT_EQ(mode(folder.path() / "others.pcm"), 0600u);
}

TEST(SampleFileCreation, RefusesASymbolicLinkAndLeavesItsTargetAlone) {
    TempFolder folder;
    auto target = folder.path() / "precious.txt";
    writeBytes(target, "keep me");
    fs::create_symlink(target, folder.path() / "tamo-probe.pcm");
    EXPECT_THROW(SampleFile(folder.path() / "tamo-probe.pcm"), platform::FileError);
    EXPECT_EQ(readBytes(target), "keep me");
}

TEST(SampleFileCreation, TheProbeRecordsInTheUsersOwnRuntimeFolder) {
    TempFolder folder;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because the setenv calls below may invalidate the pointer getenv
    // returned.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
    EXPECT_EQ(SampleFile::probeLocation(), folder.path() / "tamo-probe.pcm");
    for (const char* unusable : {"", "relative/run"}) {
        ::setenv("XDG_RUNTIME_DIR", unusable, 1);
        // With no usable variable the call also creates the folder it names, which is why its mode
        // can be checked and why it is removed afterwards.
        auto probe = SampleFile::probeLocation();
        EXPECT_EQ(probe.filename(), "tamo-probe.pcm");
        EXPECT_NE(probe.parent_path(), fs::temp_directory_path()) << "never straight in the shared folder";
        EXPECT_EQ(mode(probe.parent_path()), 0700u);
        fs::remove_all(probe.parent_path());
    }
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SampleFileCreation, AMissingFolderIsAFileError) {
    TempFolder folder;
    EXPECT_THROW(SampleFile(folder.path() / "gone" / "mic.pcm"), platform::FileError);
}

// The time passed with a buffer is that of its end. 1600 samples last 100 ms, so the file starts
// at t - 100 ms, and the later buffer does not move that.
TEST(SampleFileAppending, FirstSampleTimeIsTheFirstBuffersStart) {
    TempFolder folder;
    const auto t = SampleFile::Clock::time_point(std::chrono::seconds(1'700'000'000));
    SampleFile file(folder.path() / "mic.pcm");
    file.append(std::vector<float>(1600, 0.1f), t);
    file.append(std::vector<float>(3200, 0.1f), t + std::chrono::seconds(5));
    file.close();
    ASSERT_TRUE(file.firstSampleAt());
    EXPECT_EQ(*file.firstSampleAt(), t - std::chrono::milliseconds(100));

    SampleFile empty(folder.path() / "others.pcm");
    empty.append({}, t);
    empty.append(std::vector<float>(1600, 0.1f), t + std::chrono::seconds(1));
    EXPECT_EQ(empty.firstSampleAt(), t) << "an empty first buffer starts the file at its own time";
}

TEST(SampleFileAppending, LevelIsTheLastBuffersRootMeanSquare) {
    TempFolder folder;
    SampleFile file(folder.path() / "mic.pcm");
    EXPECT_EQ(file.loudness(), 0.0f);
    file.append({0.5f, -0.5f});
    EXPECT_FLOAT_EQ(file.loudness(), 0.5f);
    // The squares sum to 0.09 + 0.16 = 0.25; over four samples that is 0.0625, whose root is 0.25.
    // Mixing in the previous buffer would give about 0.35.
    file.append({0.3f, 0.0f, 0.0f, -0.4f});
    EXPECT_FLOAT_EQ(file.loudness(), 0.25f);
    file.append({});
    EXPECT_EQ(file.loudness(), 0.0f);
    EXPECT_EQ(file.count(), 6);
}

TEST(SampleFileAppending, CloseWaitsForEveryQueuedAppend) {
    TempFolder folder;
    auto path = folder.path() / "mic.pcm";
    SampleFile file(path);
    for (int i = 0; i < 100; ++i) file.append(std::vector<float>(160, 0.25f));
    file.close();
    EXPECT_EQ(fs::file_size(path), 32000u);
    // A second close after the dropped append must also be harmless.
    file.append(std::vector<float>(160, 0.25f));
    file.close();
    EXPECT_EQ(fs::file_size(path), 32000u) << "appends after close are dropped";
}

// Appends gather before they are written; none may be lost or reordered,
// whatever their lengths, and a count or a close sees those still gathering.
TEST(SampleFileAppending, GatheredAppendsReachTheFileWholeAndInOrder) {
    TempFolder folder;
    auto path = folder.path() / "others.pcm";
    SampleFile file(path);
    std::vector<float> expected;
    const std::size_t lengths[] = {120, 1, 0, 1599, 1600, 3500, 7, 320};
    // Block i counts up from i * 4001, and no block here is long enough to reach the next one's
    // start, so a lost or swapped block changes the sequence. The values are exact 16-bit steps,
    // which allows comparing without a tolerance.
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        std::vector<float> block(lengths[i]);
        for (std::size_t j = 0; j < block.size(); ++j)
            block[j] = SampleFile::toFloat(static_cast<std::int16_t>((i * 4001 + j) % 30000));
        // Copied before the block is moved into append.
        expected.insert(expected.end(), block.begin(), block.end());
        file.append(std::move(block));
    }
    EXPECT_EQ(file.count(), static_cast<std::int64_t>(expected.size())) << "the last appends are still gathering";
    file.append(std::vector<float>(5, 0.5f));
    // 0.5 comes back as 16383/32767, so the expected value takes the same round trip.
    expected.insert(expected.end(), 5, SampleFile::toFloat(SampleFile::toInt16(0.5f)));
    file.close();
    EXPECT_EQ(SampleFile::read(path), expected);
}

// Runs in a child process of this test program: with the file size limited,
// writes past the limit fail like on a full disk.
TEST(SampleFileDiskFull, ChildProcess) {
    const char* folder = std::getenv("TAMO_SAMPLE_FILE_DISK_FULL");
    if (!folder) GTEST_SKIP() << "runs only as the child of SampleFileDiskFull.DropsBlocksAndKeepsRecording";
    ::signal(SIGXFSZ, SIG_IGN);
    // 5000 bytes hold two blocks of 2000 and half of a third. SIGXFSZ is ignored first, since by
    // default it would kill the process instead of letting the write fail. The limit covers the
    // whole process, hence the separate child.
    rlimit limit{5000, 5000};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    int logged = 0;
    SampleFile file(fs::path(folder) / "mic.pcm", [&](const std::string& event, const tamo::LogFields& fields) {
        ++logged;
        std::ofstream(fs::path(folder) / "log.txt", std::ios::app) << event << " " << fields.at("file") << "\n";
    });
    for (int i = 0; i < 6; ++i) file.append(std::vector<float>(1000, 0.5f));  // 2000 bytes each
    EXPECT_FLOAT_EQ(file.loudness(), 0.5f) << "the capture keeps running";
    // Only stored samples count: 6000 were appended, and the four dropped blocks are left out.
    EXPECT_EQ(file.count(), 2000);
    file.close();
    // Four blocks fail but one event is logged. Checked after close, when no append is still
    // pending.
    EXPECT_EQ(logged, 1);
}

TEST(SampleFileDiskFull, DropsBlocksAndKeepsRecording) {
    TempFolder folder;
    // The environment list points into this string, so it must stay alive and unchanged until the
    // spawn.
    std::string variable = "TAMO_SAMPLE_FILE_DISK_FULL=" + folder.path().string();
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    char filter[] = "--gtest_filter=SampleFileDiskFull.ChildProcess";
    char name[] = "sample-file-child";
    char* argv[] = {name, filter, nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A skipped test also exits with 0, so the file checks below are what prove that the child
    // recorded.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Two whole blocks fit; the part of the third that did is cut off again.
    EXPECT_EQ(fs::file_size(folder.path() / "mic.pcm"), 4000u);
    EXPECT_EQ(SampleFile::read(folder.path() / "mic.pcm").size(), 2000u);
    EXPECT_EQ(readBytes(folder.path() / "log.txt"), "capture mic.pcm\n");
}

}  // namespace
