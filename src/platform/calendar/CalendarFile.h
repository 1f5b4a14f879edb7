// iCalendar files read with libical: the event instances that meet a time
// window, with recurring series expanded (RRULE, RDATE, EXDATE) and times
// resolved through the file's VTIMEZONE (else the system's zone of that
// name; a time without a zone is local time).
//
//   auto events = platform::calendar::CalendarFile::events("work.ics", from, to);
//   for (const auto& event : events) use(event.title, event.start, event.end);
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::calendar {

using TimePoint = std::chrono::system_clock::time_point;

struct Attendee {
    std::optional<std::string> name;  // the CN parameter
    std::string address;              // the value, e.g. "mailto:lena@example.com"
};

struct CalendarEvent {
    std::string title;  // empty without SUMMARY
    TimePoint start;
    TimePoint end;
    bool allDay = false;  // DTSTART is a date without a time
    std::vector<Attendee> attendees;
};

struct CalendarFile {
    // The recurrence steps one look-up may take. A weekly meeting held for
    // years needs a few hundred; once they are spent, the series not yet
    // expanded are left out rather than stalling the caller.
    static constexpr long maximumSteps = 100000;

    // Instances overlapping [from, to] (an instance that only touches an end
    // counts), in file order, each series in time order. A file that can't be
    // read or parsed gives none; an event the parser marks as damaged, or
    // whose start or end falls outside the years 1678-2261 that the clock
    // holds, is skipped (as are such extra or excluded dates).
    static std::vector<CalendarEvent> events(const std::filesystem::path& file, TimePoint from, TimePoint to);
    // The same, taking its steps from `steps` (shared by the files of one
    // look-up) and leaving the rest there.
    static std::vector<CalendarEvent> events(const std::filesystem::path& file, TimePoint from, TimePoint to,
                                             long& steps);

    // Each entry as a path, or as a pattern with "~" and wildcards expanded
    // (matches in name order). Entries that match nothing are dropped.
    static std::vector<std::filesystem::path> expand(const std::vector<std::string>& entries);
};

}  // namespace platform::calendar
