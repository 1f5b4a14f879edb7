/*
 * Keeps one process-wide sink in a mutex-guarded slot and supplies the syslog sink that fills it
 * by default. Loggers receive their own shared_ptr to the sink, so an owned sink that is swapped
 * out survives until its last user lets go. A scope swaps its sink in when built and puts the
 * earlier one back when destroyed.
 */
#include "velora/shared/LogSink.h"

#include <syslog.h>

#include <utility>

namespace velora {

namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = std::make_shared<SyslogLogSink>();
};

SinkSlot& sinkSlot() {
    static SinkSlot slot;
    return slot;
}

std::shared_ptr<LogSink> exchangeSink(std::shared_ptr<LogSink> replacement) {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    // After the swap, replacement holds the old sink, which is released by the caller once the
    // lock is gone.
    std::swap(slot.sink, replacement);
    return replacement;
}

} // namespace

int SyslogLogSink::priority(LogType type) {
    switch (type) {
    case LogType::debug: return LOG_DEBUG;
    case LogType::info: return LOG_INFO;
    case LogType::defaultType: return LOG_NOTICE;
    case LogType::error: return LOG_ERR;
    case LogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

// The mask belongs to the whole process, so subsystem and category play no part.
bool SyslogLogSink::isEnabled(std::string_view, std::string_view, LogType type) const {
    // setlogmask(0) reads the mask without changing it.
    return (setlogmask(0) & LOG_MASK(priority(type))) != 0;
}

void SyslogLogSink::emit(std::string_view subsystem, std::string_view category, LogType type,
                         std::string_view message) {
    std::string text;
    // The 3 covers the two brackets and the space.
    text.reserve(category.size() + message.size() + 3);
    text.append("[").append(category).append("] ").append(message);

    std::lock_guard lock(mutex_);
    // Reassigning ident_ may move its characters, so openlog must follow at once. The lock spans
    // syslog too, or another thread could switch the ident before this entry is written.
    if (ident_ != subsystem) {
        ident_.assign(subsystem);
        openlog(ident_.c_str(), LOG_PID, LOG_USER);
    }
    // The text goes through "%s" so that percent signs in a message are not read as format
    // directives.
    syslog(priority(type), "%s", text.c_str());
}

std::shared_ptr<LogSink> currentLogSink() {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return slot.sink;
}

ScopedLogSink::ScopedLogSink(std::shared_ptr<LogSink> sink)
    : previous_(exchangeSink(sink ? std::move(sink) : std::make_shared<SyslogLogSink>())) {}

// The aliasing constructor with an empty owner yields a non-null pointer that never deletes the
// sink.
ScopedLogSink::ScopedLogSink(LogSink& sink)
    : ScopedLogSink(std::shared_ptr<LogSink>(std::shared_ptr<LogSink>(), &sink)) {}

ScopedLogSink::~ScopedLogSink() { exchangeSink(std::move(previous_)); }

} // namespace velora
