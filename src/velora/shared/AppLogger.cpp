/*
 * Filters each message by a process-wide minimum level, hands it to the current log sink and, for
 * warnings and worse, also prints it as a line on standard error. The level methods all lead into
 * log(), which copies the shared settings once and then works without their lock. Those settings
 * and the default subsystem live in two function-local statics, each guarded by its own mutex.
 * LogConsole shares the line format and the writer but passes by the level filter and the sink.
 */
#include "velora/shared/AppLogger.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>
#include <utility>

namespace velora {

namespace {

struct SharedConfiguration {
    std::mutex mutex;
    AppLogger::Configuration value;
};

// A function-local static is built on first use, and that step is thread-safe, so loggers that are
// static objects in other source files can be constructed before main() in whatever order.
SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration shared;
    return shared;
}

struct SharedSubsystem {
    std::mutex mutex;
    std::string value = "com.corvane";
};

SharedSubsystem& sharedSubsystem() {
    static SharedSubsystem shared;
    return shared;
}

// Pads on the left and never cuts: 7 at width 3 gives 007, while 1234 stays 1234. The 24
// characters hold every 64-bit value with its sign, so ec needs no check.
void appendPadded(std::string& out, long value, int width) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    for (auto length = end - digits; length < width; ++length) out.push_back('0');
    out.append(digits, end);
}

// Writes all of `bytes` to `fd`, retrying short writes and interrupted calls.
// Returns 0 on success, else the errno of the failed call.
int writeFully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that makes no progress would repeat forever, so it ends the loop as an I/O
        // error.
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

// The report goes to standard output because standard error has just failed. The result of that
// second write is ignored, since there is nowhere left to report it.
void writeLineToStandardError(const std::string& line, std::string_view failurePrefix) {
    if (int failure = writeFully(STDERR_FILENO, line); failure != 0) {
        std::string report(failurePrefix);
        report.append(std::error_code(failure, std::generic_category()).message()).push_back('\n');
        writeFully(STDOUT_FILENO, report);
    }
}

} // namespace

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::debug(std::string_view message) const { log(Level::debug, message); }
void AppLogger::info(std::string_view message) const { log(Level::info, message); }
void AppLogger::notice(std::string_view message) const { log(Level::notice, message); }
void AppLogger::warning(std::string_view message) const { log(Level::warning, message); }
void AppLogger::error(std::string_view message) const { log(Level::error, message); }
void AppLogger::fault(std::string_view message) const { log(Level::fault, message); }

AppLogger::Level AppLogger::minimumLevel() {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    return shared.value.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    shared.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    return shared.value.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto& shared = sharedConfiguration();
    std::lock_guard lock(shared.mutex);
    shared.value.mirrorsToConsole = mirrors;
}

// Returns a copy, because a reference would let the caller read the string after the lock is
// released.
std::string AppLogger::defaultSubsystem() {
    auto& shared = sharedSubsystem();
    std::lock_guard lock(shared.mutex);
    return shared.value;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& shared = sharedSubsystem();
    std::lock_guard lock(shared.mutex);
    shared.value = std::move(subsystem);
}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    if (rawValue < static_cast<int>(Level::debug) || rawValue > static_cast<int>(Level::fault)) {
        return std::nullopt;
    }
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::consoleName(Level level) {
    switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
    }
    return "UNKNOWN";
}

LogType AppLogger::logType(Level level) {
    switch (level) {
    case Level::debug: return LogType::debug;
    case Level::info: return LogType::info;
    case Level::notice: return LogType::defaultType;
    case Level::warning:
    case Level::error: return LogType::error;
    case Level::fault: return LogType::fault;
    }
    return LogType::defaultType;
}

std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    // floor rounds towards the past, which keeps the milliseconds in 0...999 even before the
    // epoch: -0.25 s becomes -1 s plus 750 ms.
    auto wholeSeconds = floor<seconds>(sinceEpoch);
    const long milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
    // From here on this local hides std::chrono::seconds, so the floor call has to stay above it.
    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local{};
    // localtime_r fills the caller's own struct, so lines can be formatted on several threads at
    // once.
    localtime_r(&seconds, &local);

    std::string line;
    line.reserve(32 + category.size() + message.size());
    line.push_back('[');
    appendPadded(line, local.tm_hour, 2);
    line.push_back(':');
    appendPadded(line, local.tm_min, 2);
    line.push_back(':');
    appendPadded(line, local.tm_sec, 2);
    line.push_back('.');
    appendPadded(line, milliseconds, 3);
    line.append("] [").append(consoleName(level)).append("] [Velora.").append(category).append("] ");
    line.append(message).push_back('\n');
    return line;
}

void AppLogger::log(Level level, std::string_view message) const {
    Configuration settings;
    {
        auto& shared = sharedConfiguration();
        std::lock_guard lock(shared.mutex);
        settings = shared.value;
    }
    if (level < settings.minimumLevel) return;

    const LogType type = logType(level);
    const auto sink = currentLogSink();
    if (sink->isEnabled(subsystem_, category_, type)) {
        sink->emit(subsystem_, category_, type, message);
    }

    // Mirroring does not depend on the sink: a warning is printed even when the sink has its type
    // disabled.
    if (settings.mirrorsToConsole && level > Level::notice) {
        writeLineToStandardError(consoleLine(level, category_, message, std::chrono::system_clock::now()),
                                 "Failed to write to stderr: ");
    }
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    // The time is read while the lock is held, so lines from one LogConsole are written in the
    // order their times were taken.
    std::lock_guard lock(mutex_);
    writeLineToStandardError(AppLogger::consoleLine(level, category, message, std::chrono::system_clock::now()),
                             "Fatal: Failed to write to standard error. Underlying error: ");
}

} // namespace velora
