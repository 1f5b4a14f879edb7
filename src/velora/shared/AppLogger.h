// The one logger of the Velora library: each component owns an AppLogger with its
// own category; lines go to the system log and, for warnings and worse, to stderr.
//
//     static const velora::AppLogger logger("AudioConverter");
//     logger.warning("Resampler fell back to linear interpolation");
#pragma once

#include "velora/shared/LogSink.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

class AppLogger {
public:
    enum class Level : int { debug = 0, info, notice, warning, error, fault };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;

        bool operator==(const Configuration&) const = default;
    };

    // Subsystem = defaultSubsystem() at this moment; later changes don't affect this logger.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(std::string_view message) const;
    void info(std::string_view message) const;
    void notice(std::string_view message) const;
    void warning(std::string_view message) const;
    void error(std::string_view message) const;
    void fault(std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Process-wide settings shared by every logger.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // No level for raw values outside 0...5.
    static std::optional<Level> levelFromRawValue(int rawValue);
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static std::string_view consoleName(Level level);
    static LogType logType(Level level);

    // "[HH:mm:ss.SSS] [NAME] [Velora.<category>] <message>\n" in local time.
    static std::string consoleLine(Level level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time);

private:
    void log(Level level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

// A console writer whose calls run one at a time; accepts every level, so it can
// print "DEBUG", "INFO" and "NOTICE" lines that AppLogger never mirrors.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
};

} // namespace velora
