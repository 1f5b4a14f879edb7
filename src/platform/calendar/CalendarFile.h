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
    // Instances overlapping [from, to] (an instance that only touches an end
    // counts), in file order, each series in time order. A file that can't be
    // read or parsed gives none; an event the parser marks as damaged is
    // skipped.
    static std::vector<CalendarEvent> events(const std::filesystem::path& file, TimePoint from, TimePoint to);

    // Each entry as a path, or as a pattern with "~" and wildcards expanded
    // (matches in name order). Entries that match nothing are dropped.
    static std::vector<std::filesystem::path> expand(const std::vector<std::string>& entries);
};

}  // namespace platform::calendar
