/*
 * Checks the log at three levels: the text Log::line builds for a given time, the file that
 * Log::note appends to and rotates, and the report that quotes the end of that file. Tests that
 * touch the disk create a TestHome first and expect the log below its data folder. They call
 * Log::flush between the last note and the first read of the file, so that pending lines are on
 * disk by then. Log::report is called without a flush.
 */
#include "tamo/core/Log.h"

#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamo::Log;
using tamo::testing::TestHome;
using tamo::testing::readFile;
using tamo::testing::writeFile;

// parse returns an optional; dereferencing it without a check is right only because this text is a
// valid date.
tamo::Date march14() { return *tamo::InternetDate::parse("2026-03-14T09:26:53Z"); }

// Keeps the nine permission bits of st_mode and masks out the file type. A missing path leaves
// info zeroed, so the result is 0 and a comparison with 0600 fails.
unsigned mode(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// getline strips the newline, and a final newline starts no extra element: "a\nb\n" gives two
// lines. Empty lines in between are kept, which the line counts below depend on.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(Log, LinesShowTheTimeTheEventAndSortedFields) {
    struct Case {
        const char* event;
        Log::Fields fields;
        const char* line;
    };
    // Fields come out in byte order of their keys, so Z (0x5A) and _ (0x5F) precede a. A whole
    // double keeps its .0, a float prints as 0.1 and not as the widened 0.10000000149, and the
    // largest unsigned 64-bit value must not turn negative. Text is written without quotes, even
    // with spaces or an equals sign inside.
    const Case cases[] = {
        {"launch", {{"version", "1.4"}}, "2026-03-14T09:26:53Z launch version=1.4\n"},
        {"quit", {}, "2026-03-14T09:26:53Z quit\n"},
        {"call", {{"b", 1}, {"a", 2}, {"Z", 3}, {"_", 4}}, "2026-03-14T09:26:53Z call Z=3 _=4 a=2 b=1\n"},
        {"error", {{"text", "no such file = gone"}}, "2026-03-14T09:26:53Z error text=no such file = gone\n"},
        {"numbers", {{"whole", 3.0}, {"quarter", 0.25}, {"tiny", 1e-05}, {"negative", -2.5}, {"big", 1e21}},
         "2026-03-14T09:26:53Z numbers big=1e+21 negative=-2.5 quarter=0.25 tiny=1e-05 whole=3.0\n"},
        {"float", {{"share", 0.1f}}, "2026-03-14T09:26:53Z float share=0.1\n"},
        {"integers", {{"count", -7}, {"bytes", std::uint64_t{18446744073709551615u}}},
         "2026-03-14T09:26:53Z integers bytes=18446744073709551615 count=-7\n"},
        {"flags", {{"on", true}, {"off", false}}, "2026-03-14T09:26:53Z flags off=false on=true\n"},
        {"strings", {{"view", std::string_view("v")}, {"owned", std::string("o")}, {"empty", ""}},
         "2026-03-14T09:26:53Z strings empty= owned=o view=v\n"},
    };
    for (const Case& expected : cases) {
        EXPECT_EQ(Log::line(march14(), expected.event, expected.fields), expected.line);
    }
}

TEST(Log, NotesAppendInCallOrderToAnOwnerOnlyFile) {
    TestHome home;
    for (int i = 0; i < 200; ++i) Log::note("step", {{"i", i}});
    Log::flush();
    const auto file = home.data() / "Tamo" / "tamo.log";
    EXPECT_EQ(Log::file(), file);
    EXPECT_EQ(mode(file), 0600u);
    const std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        // The time is that of the call and cannot be predicted, so the comparison starts at the Z
        // that ends it.
        EXPECT_TRUE(lines[i].ends_with("Z step i=" + std::to_string(i))) << lines[i];
    }
}

TEST(Log, NotesFromManyThreadsAreWholeLines) {
    TestHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) Log::note("work", {{"thread", t}, {"i", i}});
        });
    }
    for (auto& thread : threads) thread.join();
    Log::flush();
    const std::vector<std::string> lines = linesOf(readFile(Log::file()));
    ASSERT_EQ(lines.size(), 400u);
    // Holds the i expected next from each thread. Lines of different threads may interleave, but
    // within one thread i has to run from 0 to 99 without a gap.
    std::vector<int> next(4, 0);
    for (const std::string& line : lines) {
        int thread = -1, i = -1;
        // The time takes 20 characters and the space after it one, so the event begins at offset
        // 21. i is scanned before thread because fields are sorted by key, not kept in the order
        // of the call.
        ASSERT_EQ(std::sscanf(line.c_str() + 21, "work i=%d thread=%d", &i, &thread), 2) << line;
        EXPECT_EQ(i, next[thread]++) << "lines of one thread keep their order";
    }
}

TEST(Log, RotatesOnlyAboveOneMebibyte) {
    struct Case {
        std::size_t size;
        bool rotated;
    };
    // The size before the new line decides. A file of exactly 1024 * 1024 bytes still takes the
    // line and ends up 26 bytes larger; with one byte more it is moved away first.
    for (const Case expected : {Case{1048576, false}, Case{1048577, true}}) {
        SCOPED_TRACE(expected.size);
        TestHome home;
        const auto file = home.data() / "Tamo" / "tamo.log";
        std::filesystem::create_directories(file.parent_path());
        const std::string big(expected.size, 'x');
        writeFile(file, big);
        writeFile(file.string() + ".1", "newer copy\n");
        writeFile(file.string() + ".2", "older copy\n");
        Log::note("next");
        Log::flush();
        if (expected.rotated) {
            // The copies shift by one: the full file becomes .1, the former .1 becomes .2, and the
            // former .2 is gone.
            EXPECT_EQ(readFile(file.string() + ".1"), big);
            EXPECT_EQ(readFile(file.string() + ".2"), "newer copy\n");
            const std::string fresh = readFile(file);
            // 26 bytes are the 20 of the time, a space, the four letters of "next" and the
            // newline.
            EXPECT_TRUE(fresh.ends_with("Z next\n") && fresh.size() == 26) << fresh;
            EXPECT_EQ(mode(file), 0600u);
        } else {
            EXPECT_EQ(std::filesystem::file_size(file), expected.size + 26);
            EXPECT_EQ(readFile(file.string() + ".1"), "newer copy\n");
            EXPECT_EQ(readFile(file.string() + ".2"), "older copy\n");
        }
    }
}

TEST(Log, RotationWithoutOlderCopies) {
    TestHome home;
    const auto file = home.data() / "Tamo" / "tamo.log";
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, std::string(1048577, 'y'));
    Log::note("next");
    Log::flush();
    EXPECT_EQ(std::filesystem::file_size(file.string() + ".1"), 1048577u);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".2"));
    EXPECT_EQ(std::filesystem::file_size(file), 26u);
}

TEST(Log, AnUnwritableLogDropsTheLineQuietly) {
    TestHome home;
    std::filesystem::create_directories(home.data() / "Tamo" / "tamo.log");  // a folder in the file's place
    Log::note("lost");
    Log::flush();
    // The folder is empty, so remove succeeds and the path is free again. The next note must
    // create the file in the same process: one failed write may not switch logging off, and the
    // lost line does not come back.
    std::filesystem::remove(home.data() / "Tamo" / "tamo.log");
    Log::note("kept");
    Log::flush();
    const std::vector<std::string> lines = linesOf(readFile(Log::file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("Z kept"));
}

TEST(Log, ReportShowsVersionsSortedSettingsAndTheLogsTail) {
    TestHome home;
    for (int i = 0; i < 500; ++i) Log::note("line", {{"n", i}});
    const std::string report = Log::report({{"speech models", "ready"}, {"calendar", "on"}, {"Meetings", "3"}});
    const std::vector<std::string> lines = linesOf(report);
    // One version line, one system line, three settings, a blank line and the heading, then the
    // newest 300 of the 500 notes, n=200 to n=499. "Meetings" leads the settings because capitals
    // sort before lower case.
    ASSERT_EQ(lines.size(), 2u + 3 + 2 + 300);
    EXPECT_EQ(lines[0], std::string("Tamo ") + TAMO_VERSION_FOR_TESTS);
    EXPECT_TRUE(lines[1].starts_with("Linux ")) << lines[1];
    EXPECT_EQ(lines[2], "Meetings: 3");
    EXPECT_EQ(lines[3], "calendar: on");
    EXPECT_EQ(lines[4], "speech models: ready");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Log:");
    EXPECT_TRUE(lines[7].ends_with(" line n=200")) << lines[7];
    EXPECT_TRUE(lines.back().ends_with(" line n=499")) << lines.back();
    EXPECT_FALSE(report.ends_with("\n"));
}

TEST(Log, ReportWithoutAReadableLogEndsWithTheLogHeading) {
    TestHome home;
    EXPECT_TRUE(Log::report({}).ends_with("\n\nLog:"));

    std::filesystem::create_directories(home.data() / "Tamo" / "tamo.log");  // a folder in the file's place
    EXPECT_TRUE(Log::report({}).ends_with("\n\nLog:"));
    std::filesystem::remove(home.data() / "Tamo" / "tamo.log");

    std::filesystem::create_directories(home.data() / "Tamo");
    // The bytes ff and fe cannot occur in UTF-8. Such a log is left out as a whole, its readable
    // start included, so only version, system, blank line and heading remain.
    writeFile(home.data() / "Tamo" / "tamo.log", "2026-03-14T09:26:53Z bad \xff\xfe\n");
    const std::vector<std::string> lines = linesOf(Log::report({}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Log:");
}

TEST(Log, ReportSkipsEmptyLines) {
    TestHome home;
    std::filesystem::create_directories(home.data() / "Tamo");
    writeFile(home.data() / "Tamo" / "tamo.log", "\n\nfirst\n\n\nsecond\n\n");
    const std::vector<std::string> lines = linesOf(Log::report({}));
    // Version, system, blank line and heading make four; the two lines with text follow.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "first");
    EXPECT_EQ(lines[5], "second");
}

}  // namespace
