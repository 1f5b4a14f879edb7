// Where AppLogger's entries go: the system log by default (syslog), or any
// replacement a test installs for its own scope.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velora {

// The entry types of the system log, from least to most severe.
enum class LogType { debug, info, defaultType, error, fault };

// A destination for log entries. Implementations must accept calls from any thread.
class LogSink {
public:
    virtual ~LogSink() = default;

    // Whether entries of `type` for (subsystem, category) are kept at all; callers
    // skip building and emitting an entry that would be dropped.
    virtual bool isEnabled(std::string_view subsystem, std::string_view category, LogType type) const = 0;
    virtual void emit(std::string_view subsystem, std::string_view category, LogType type,
                      std::string_view message) = 0;
};

// Writes to syslog(3): ident = subsystem, the category leads the message.
class SyslogLogSink final : public LogSink {
public:
    bool isEnabled(std::string_view subsystem, std::string_view category, LogType type) const override;
    void emit(std::string_view subsystem, std::string_view category, LogType type,
              std::string_view message) override;

    // The syslog priority an entry type is written with.
    static int priority(LogType type);

private:
    // openlog keeps a pointer to the ident, so it must outlive every later syslog call.
    std::mutex mutex_;
    std::string ident_;
};

// The process-wide sink every logger writes to (never null).
std::shared_ptr<LogSink> currentLogSink();

// Installs `sink` as the process-wide sink for this object's lifetime and restores the
// previous one afterwards. Meant for tests; scopes must nest.
class ScopedLogSink {
public:
    explicit ScopedLogSink(std::shared_ptr<LogSink> sink);
    // Non-owning: `sink` must outlive the scope.
    explicit ScopedLogSink(LogSink& sink);
    ~ScopedLogSink();

    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    std::shared_ptr<LogSink> previous_;
};

} // namespace velora
