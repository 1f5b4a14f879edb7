/*
 * Reads the time from one shared replaceable function, or the system clock while that is empty;
 * nested overrides must end in reverse order.
 */
#include "tamo/ui/Clock.h"

#include <utility>

namespace tamo::ui {

namespace {

std::function<Date()>& source() {
    static std::function<Date()> now;
    return now;
}

}  // namespace

Date Clock::now() { return source() ? source()() : std::chrono::system_clock::now(); }

Clock::Override::Override(std::function<Date()> now) : previous_(std::exchange(source(), std::move(now))) {}

Clock::Override::~Override() { source() = std::move(previous_); }

}  // namespace tamo::ui
