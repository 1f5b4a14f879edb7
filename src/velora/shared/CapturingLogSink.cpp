/*
 * Keeps log entries in a vector and the switched-off types in a set, both guarded by one mutex so
 * that threads may log while a test reads. The disabled set affects only what isEnabled answers;
 * emit stores whatever it is given, so filtering is up to the caller.
 */
#include "velora/shared/CapturingLogSink.h"

namespace velora {

bool CapturingLogSink::isEnabled(std::string_view, std::string_view, LogType type) const {
    std::lock_guard lock(mutex_);
    return !disabled_.contains(type);
}

void CapturingLogSink::emit(std::string_view subsystem, std::string_view category, LogType type,
                            std::string_view message) {
    std::lock_guard lock(mutex_);
    // The text is copied because the views need not outlive the call.
    entries_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
}

void CapturingLogSink::setEnabled(LogType type, bool enabled) {
    std::lock_guard lock(mutex_);
    if (enabled) {
        disabled_.erase(type);
    } else {
        disabled_.insert(type);
    }
}

std::vector<CapturedLogEntry> CapturingLogSink::entries() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can walk it while logging goes on.
    return entries_;
}

std::vector<std::string> CapturingLogSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& entry : entries_) result.push_back(entry.message);
    return result;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& entry : entries_) {
        if (entry.category == category) result.push_back(entry.message);
    }
    return result;
}

bool CapturingLogSink::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        // An empty text is found in any message, so it asks whether anything was recorded.
        if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    // Disabled types stay disabled.
    entries_.clear();
}

} // namespace velora
