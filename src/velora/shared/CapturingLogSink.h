// A log sink that records every entry in memory, for tests that check what a
// component logged. Install it with ScopedLogSink.
#pragma once

#include "velora/shared/LogSink.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velora {

struct CapturedLogEntry {
    std::string subsystem;
    std::string category;
    LogType type = LogType::defaultType;
    std::string message;

    bool operator==(const CapturedLogEntry&) const = default;
};

class CapturingLogSink final : public LogSink {
public:
    bool isEnabled(std::string_view subsystem, std::string_view category, LogType type) const override;
    void emit(std::string_view subsystem, std::string_view category, LogType type,
              std::string_view message) override;

    // Every type is enabled until a test disables it.
    void setEnabled(LogType type, bool enabled);

    std::vector<CapturedLogEntry> entries() const;
    // The messages in the order they were logged, optionally only those of one category.
    std::vector<std::string> messages() const;
    std::vector<std::string> messages(std::string_view category) const;
    // Whether any recorded message contains `text`.
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CapturedLogEntry> entries_;
    std::set<LogType> disabled_;
};

} // namespace velora
