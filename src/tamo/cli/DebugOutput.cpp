#include "tamo/cli/DebugOutput.h"

#include "velora/shared/AppLogger.h"
#include "velora/shared/LogSink.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace tamo::cli {

namespace {

// Passes every entry on to the system log and writes the levels the logger
// never mirrors (debug, info, notice) to standard error as well; warnings and
// worse the logger writes there itself.
class LowerLevelsToConsole final : public velora::LogSink {
public:
    explicit LowerLevelsToConsole(std::shared_ptr<velora::LogSink> next) : next_(std::move(next)) {}

    bool isEnabled(std::string_view, std::string_view, velora::LogType) const override { return true; }

    void emit(std::string_view subsystem, std::string_view category, velora::LogType type,
              std::string_view message) override {
        if (next_->isEnabled(subsystem, category, type)) next_->emit(subsystem, category, type, message);
        if (const auto level = lowerLevel(type)) console_.write(*level, category, message);
    }

private:
    static std::optional<velora::AppLogger::Level> lowerLevel(velora::LogType type) {
        switch (type) {
        case velora::LogType::debug: return velora::AppLogger::Level::debug;
        case velora::LogType::info: return velora::AppLogger::Level::info;
        case velora::LogType::defaultType: return velora::AppLogger::Level::notice;
        default: return std::nullopt;
        }
    }

    std::shared_ptr<velora::LogSink> next_;
    velora::LogConsole console_;
};

}  // namespace

bool DebugOutput::wanted() {
    const char* value = std::getenv("TAMO_DEBUG");
    return value && *value && std::strcmp(value, "0") != 0;
}

void DebugOutput::configure() {
    if (!wanted()) return;
    // For the rest of the process.
    static velora::ScopedLogSink lowerLevels(std::make_shared<LowerLevelsToConsole>(velora::currentLogSink()));
}

}  // namespace tamo::cli
