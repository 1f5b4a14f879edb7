/*
 * Drives AppLogger through its static settings and logging methods and checks what reaches its two
 * outputs: the current log sink, replaced here by a capturing one, and standard error, read back
 * through StandardStreamCapture. The settings, the current sink, the TZ variable and the standard
 * descriptors belong to the whole process, so the tests put them back through a fixture, scope
 * objects or explicit calls. Tests that read a stream finish the capture first and assert on the
 * text afterwards. The last two tests cover the sink types by themselves.
 */
#include "velora/shared/AppLogger.h"
#include "velora/shared/CapturingLogSink.h"
#include "StandardStreamCapture.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace velora {
namespace {

using Level = AppLogger::Level;
using velora::testing::StandardStreamCapture;

// Every test starts from the process defaults and leaves them behind.
class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    // These values must stay equal to a default-constructed Configuration, because the settings
    // test compares the two right after SetUp has run.
    static void resetSettings() {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.corvane");
    }

    // Turns a level value into a call of the method with that name, so a table of levels can drive
    // the logger. The switch has no default branch, which lets a compiler warn when a new level is
    // left out.
    static void logAt(const AppLogger& logger, Level level, std::string_view message) {
        switch (level) {
        case Level::debug: logger.debug(message); break;
        case Level::info: logger.info(message); break;
        case Level::notice: logger.notice(message); break;
        case Level::warning: logger.warning(message); break;
        case Level::error: logger.error(message); break;
        case Level::fault: logger.fault(message); break;
        }
    }

    // Must be declared before scope_: members are built in declaration order and scope_ takes this
    // pointer. Destruction runs the other way, so the previous sink is back in place before the
    // fixture lets go of this one.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

// Adds the clock fields to a fixed day counted from the epoch. Which day it is doesn't matter to
// the callers, because the console line shows only the time of day.
std::chrono::system_clock::time_point utcTime(int hour, int minute, int second, int millisecond) {
    using namespace std::chrono;
    return system_clock::time_point{} + days(20000) + hours(hour) + minutes(minute) + seconds(second) +
           milliseconds(millisecond);
}

// Local time is formatted, so pin the zone for tests that check digits.
class UtcZone {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // no longer be valid after the variable changes. tzset makes the C library read TZ again.
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // A variable that was not set is removed again, because an empty TZ is not the same as a
    // missing one.
    ~UtcZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1); else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> saved_;
};

// Group 1 is the level name, group 2 the category and group 3 the message. The dot does not match
// a newline, so regex_match accepts exactly one line with its closing newline; a message with a
// line break in it would not match.
const std::regex& consoleLinePattern() {
    static const std::regex pattern(R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[(DEBUG|INFO|NOTICE|WARN|ERROR|FAULT)\] \[Velora\.([^\]]*)\] (.*)\n)");
    return pattern;
}

TEST(AppLoggerLevelTest, RawValuesNamesAndLogTypes) {
    // Six levels fall onto five log types: warning and error share LogType::error, and only the
    // console name tells them apart.
    struct Case { int raw; Level level; std::string_view name; LogType type; };
    const Case cases[] = {
        {0, Level::debug, "DEBUG", LogType::debug},
        {1, Level::info, "INFO", LogType::info},
        {2, Level::notice, "NOTICE", LogType::defaultType},
        {3, Level::warning, "WARN", LogType::error},
        {4, Level::error, "ERROR", LogType::error},
        {5, Level::fault, "FAULT", LogType::fault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(AppLogger::levelFromRawValue(c.raw), c.level);
        EXPECT_EQ(AppLogger::consoleName(c.level), c.name);
        EXPECT_EQ(AppLogger::logType(c.level), c.type);
    }
    // Numbers just outside 0 to 5, and far outside, must give no level instead of being cast to
    // one.
    for (int raw : {-1, 6, 100, std::numeric_limits<int>::min()}) {
        EXPECT_EQ(AppLogger::levelFromRawValue(raw), std::nullopt) << raw;
    }
    EXPECT_LT(Level::notice, Level::warning);
    EXPECT_GE(Level::fault, Level::error);
}

TEST(AppLoggerConsoleLineTest, FormatsTimeNameCategoryAndMessage) {
    // Has to be alive while consoleLine formats, or hour 14 would be printed in the machine's own
    // zone.
    UtcZone utc;
    struct Case { Level level; std::string category; std::string message; std::string expected; };
    // An empty message still leaves the space after the category bracket, and a line break inside
    // a message is written as it stands, so one record can cover two lines.
    const Case cases[] = {
        {Level::warning, "DownloadUtils", "disk full", "[14:03:27.512] [WARN] [Velora.DownloadUtils] disk full\n"},
        {Level::fault, "ASR", "boom", "[14:03:27.512] [FAULT] [Velora.ASR] boom\n"},
        {Level::error, "TDT", "", "[14:03:27.512] [ERROR] [Velora.TDT] \n"},
        {Level::debug, "x", "two\nlines", "[14:03:27.512] [DEBUG] [Velora.x] two\nlines\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppLogger::consoleLine(c.level, c.category, c.message, utcTime(14, 3, 27, 512)), c.expected);
    }
    // Hours run 0...23 and every field is zero-padded.
    EXPECT_EQ(AppLogger::consoleLine(Level::error, "c", "m", utcTime(0, 0, 5, 7)), "[00:00:05.007] [ERROR] [Velora.c] m\n");
    // 999 milliseconds must not round up into the next second, which here would also carry into a
    // new day.
    EXPECT_EQ(AppLogger::consoleLine(Level::error, "c", "m", utcTime(23, 59, 59, 999)), "[23:59:59.999] [ERROR] [Velora.c] m\n");
}

TEST_F(AppLoggerTest, RoutesEachLevelToTheLogAndConsoleByTheSettings) {
    // One row sets both switches and logs once. The minimum level holds a message back from both
    // outputs, while turning mirroring off silences only the console. Even with everything on, the
    // console starts at warning: notice is logged but not mirrored.
    struct Case {
        Level minimum;
        bool mirrors;
        Level level;
        std::optional<LogType> logged;  // none: no log entry
        bool onConsole;
    };
    const Case cases[] = {
        {Level::debug, true, Level::debug, LogType::debug, false},
        {Level::debug, true, Level::info, LogType::info, false},
        {Level::debug, true, Level::notice, LogType::defaultType, false},
        {Level::debug, true, Level::warning, LogType::error, true},
        {Level::debug, true, Level::error, LogType::error, true},
        {Level::debug, true, Level::fault, LogType::fault, true},
        {Level::error, true, Level::warning, std::nullopt, false},
        {Level::error, true, Level::error, LogType::error, true},
        {Level::error, true, Level::debug, std::nullopt, false},
        {Level::debug, false, Level::warning, LogType::error, false},
        {Level::debug, false, Level::fault, LogType::fault, false},
        {Level::fault, false, Level::fault, LogType::fault, false},
    };
    const AppLogger logger("Routing");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum " << static_cast<int>(c.minimum) << " mirrors " << c.mirrors
                                          << " level " << static_cast<int>(c.level));
        AppLogger::setMinimumLevel(c.minimum);
        AppLogger::setMirrorsToConsole(c.mirrors);
        // One sink serves the whole table, so the entries of the row before must go, or the count
        // below would be wrong.
        sink_->clear();

        // Only the logging call runs while standard error is captured, so the text holds nothing
        // but this row's output.
        StandardStreamCapture stderrCapture(STDERR_FILENO);
        logAt(logger, c.level, "routed message");
        const std::string console = stderrCapture.finish();

        const auto entries = sink_->entries();
        if (c.logged) {
            // Stops the test here when the entry is missing, before entries[0] reads past the end
            // of an empty vector.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0], (CapturedLogEntry{"com.corvane", "Routing", *c.logged, "routed message"}));
        } else {
            EXPECT_TRUE(entries.empty());
        }
        if (c.onConsole) {
            std::smatch match;
            // The whole captured text has to match, so a second line or stray output fails too.
            // The match refers into console, which therefore has to outlive the group checks
            // below.
            ASSERT_TRUE(std::regex_match(console, match, consoleLinePattern())) << console;
            EXPECT_EQ(match[1].str(), AppLogger::consoleName(c.level));
            EXPECT_EQ(match[2].str(), "Routing");
            EXPECT_EQ(match[3].str(), "routed message");
        } else {
            EXPECT_EQ(console, "");
        }
    }
}

TEST_F(AppLoggerTest, DisabledLogTypeSkipsOnlyTheLogEntry) {
    // Warnings are logged as LogType::error, so this drops the warning's entry, while the fault,
    // with its own type, still arrives.
    sink_->setEnabled(LogType::error, false);
    const AppLogger logger("Disabled");

    StandardStreamCapture stderrCapture(STDERR_FILENO);
    logger.warning("still on the console");
    logger.fault("fault entry");
    const std::string console = stderrCapture.finish();

    const auto entries = sink_->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, LogType::fault);
    // Both lines sit in one capture, so they are searched for one by one; the single-line pattern
    // would reject the pair.
    EXPECT_NE(console.find("[WARN] [Velora.Disabled] still on the console\n"), std::string::npos) << console;
    EXPECT_NE(console.find("[FAULT] [Velora.Disabled] fault entry\n"), std::string::npos) << console;
}

// A logger takes the default subsystem at construction and keeps it, so the change made between
// the two loggers shows only in the second.
TEST_F(AppLoggerTest, SubsystemIsFixedWhenTheLoggerIsMade) {
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.corvane");
    const AppLogger before("Before");
    AppLogger::setDefaultSubsystem("org.example.other");
    const AppLogger after("After");
    const AppLogger explicitOne("net.explicit", "Explicit");

    EXPECT_EQ(before.subsystem(), "com.corvane");
    EXPECT_EQ(after.subsystem(), "org.example.other");
    EXPECT_EQ(explicitOne.subsystem(), "net.explicit");
    EXPECT_EQ(explicitOne.category(), "Explicit");

    AppLogger::setMirrorsToConsole(false);
    before.info("a");
    after.info("b");
    // The entries prove that the stored subsystem travels with the message: before still sends the
    // old one although the default has changed by then.
    const auto entries = sink_->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "com.corvane");
    EXPECT_EQ(entries[1].subsystem, "org.example.other");
}

TEST_F(AppLoggerTest, SettingsStartAtTheDefaultsAndReadBackWhatWasSet) {
    // The extra parentheses keep the comma inside the braces from being taken as a separator
    // between macro arguments.
    EXPECT_EQ((AppLogger::Configuration{AppLogger::minimumLevel(), AppLogger::mirrorsToConsole()}),
              AppLogger::Configuration{});
    EXPECT_EQ(AppLogger::Configuration{}.minimumLevel, Level::debug);
    EXPECT_TRUE(AppLogger::Configuration{}.mirrorsToConsole);

    AppLogger::setMinimumLevel(Level::notice);
    AppLogger::setMirrorsToConsole(false);
    EXPECT_EQ(AppLogger::minimumLevel(), Level::notice);
    EXPECT_FALSE(AppLogger::mirrorsToConsole());
    EXPECT_NE((AppLogger::Configuration{Level::notice, false}), AppLogger::Configuration{});
}

TEST_F(AppLoggerTest, FailedConsoleWriteIsReportedOnStandardOutput) {
    const AppLogger logger("Closed");
    // The logger's mirror and a direct LogConsole write report a failure with different texts, so
    // the test goes through both.
    LogConsole console;

    // Must start before descriptor 2 is closed. A newly opened descriptor gets the lowest free
    // number, so one opened later could become 2 and let the writes succeed.
    StandardStreamCapture stdoutCapture(STDOUT_FILENO);
    // Keeps the real standard error reachable, so that dup2 can put it back once the two writes
    // have failed.
    const int savedStderr = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    logger.warning("lost line");
    console.write(Level::error, "Closed", "also lost");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    const std::string out = stdoutCapture.finish();

    EXPECT_EQ(out,
              "Failed to write to stderr: Bad file descriptor\n"
              "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n");
    // The log entry is made even though the console failed.
    EXPECT_EQ(sink_->messages(), std::vector<std::string>{"lost line"});
}

TEST_F(AppLoggerTest, LogConsoleWritesEveryLevelAndIgnoresTheSettings) {
    // With these settings a logger would print neither debug nor notice, so lines that do appear
    // show that LogConsole doesn't consult them.
    AppLogger::setMirrorsToConsole(false);
    AppLogger::setMinimumLevel(Level::fault);
    LogConsole console;

    StandardStreamCapture stderrCapture(STDERR_FILENO);
    console.write(Level::debug, "Console", "first");
    console.write(Level::notice, "Console", "");
    const std::string text = stderrCapture.finish();

    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
        std::smatch match;
        // getline strips the newline that the pattern requires, so it is put back before matching.
        const std::string withNewline = line + "\n";
        ASSERT_TRUE(std::regex_match(withNewline, match, consoleLinePattern())) << line;
        names.push_back(match[1]);
    }
    // The second write has an empty message and still counts as a full line.
    EXPECT_EQ(names, (std::vector<std::string>{"DEBUG", "NOTICE"}));
    EXPECT_TRUE(sink_->entries().empty());
}

TEST_F(AppLoggerTest, ConcurrentWarningsEachArriveAsOneIntactLine) {
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    const AppLogger logger("Concurrent");
    // Long enough that an interleaved write would be visible inside a line.
    const std::string padding(300, '#');

    StandardStreamCapture stderrCapture(STDERR_FILENO);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; ++i) {
                logger.warning("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
            }
        });
    }
    // The capture may end only after the last thread has written, or late lines would miss the
    // text.
    for (auto& thread : threads) thread.join();
    const std::string text = stderrCapture.finish();

    std::map<int, int> nextLinePerThread;
    std::istringstream lines(text);
    std::string line;
    int total = 0;
    // Exactly 300 marks are required, so a line that was cut short or mixed with another one
    // fails.
    const std::regex message(R"(thread (\d+) line (\d+) #{300})");
    while (std::getline(lines, line)) {
        std::smatch match;
        const std::string withNewline = line + "\n";
        ASSERT_TRUE(std::regex_match(withNewline, match, consoleLinePattern())) << line;
        const std::string body = match[3];
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(body, parts, message)) << body;
        const int thread = std::stoi(parts[1]);
        // A thread's counter starts at 0 when it is first seen, so its first line must be 0, the
        // next 1 and so on. Lines of different threads may come in any order.
        EXPECT_EQ(std::stoi(parts[2]), nextLinePerThread[thread]++);  // each thread's lines in order
        ++total;
    }
    EXPECT_EQ(total, threadCount * linesPerThread);
    // The sink has to receive the same 8 * 200 = 1600 messages as the console.
    EXPECT_EQ(sink_->entries().size(), static_cast<size_t>(threadCount * linesPerThread));
}

// Nests two scopes and checks that leaving one brings back the sink that was current when it
// began, not some fixed default. The comparisons are by pointer, so an equal but different sink
// would fail.
TEST(ScopedLogSinkTest, RestoresThePreviousSink) {
    const auto original = currentLogSink();
    auto outer = std::make_shared<CapturingLogSink>();
    {
        ScopedLogSink outerScope(outer);
        EXPECT_EQ(currentLogSink(), outer);
        // Passed by reference, so the current sink points straight at this local; it is declared
        // outside the inner block to outlive that scope.
        CapturingLogSink inner;
        {
            ScopedLogSink innerScope(inner);
            EXPECT_EQ(currentLogSink().get(), &inner);
        }
        EXPECT_EQ(currentLogSink(), outer);
    }
    EXPECT_EQ(currentLogSink(), original);
}

// Together with AppLogger's level mapping this means that a warning reaches syslog as LOG_ERR,
// because it is logged as LogType::error.
TEST(SyslogLogSinkTest, MapsEntryTypesToPriorities) {
    const std::pair<LogType, int> cases[] = {
        {LogType::debug, LOG_DEBUG}, {LogType::info, LOG_INFO}, {LogType::defaultType, LOG_NOTICE},
        {LogType::error, LOG_ERR}, {LogType::fault, LOG_CRIT},
    };
    for (const auto& [type, priority] : cases) EXPECT_EQ(SyslogLogSink::priority(type), priority);
}

} // namespace
} // namespace velora
