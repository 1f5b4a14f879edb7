// The calendar event a call belongs to: of the events in the user's .ics
// calendars (settings "calendars"), the one overlapping a time range most,
// with its title and the names of the other participants (the user's own
// addresses are in "calendarSelf").
//
//   auto now = std::chrono::system_clock::now();
//   if (auto event = tamo::Agenda::event(now, now + std::chrono::seconds(60)))
//       use(event->title, event->people);
#pragma once

#include "platform/calendar/CalendarFile.h"
#include "tamo/core/InternetDate.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamo {

struct AgendaEvent {
    std::string title;
    std::vector<std::string> people;
    bool operator==(const AgendaEvent&) const = default;
};

struct Agenda {
    // How far around the range events are fetched.
    static constexpr std::chrono::seconds margin{600};

    // The look-up over the configured calendars; none without access.
    static std::optional<AgendaEvent> event(Date from, Date to);
    // The same over the given calendar entries (paths or patterns) and the
    // user's addresses.
    static std::optional<AgendaEvent> event(Date from, Date to, const std::vector<std::string>& calendars,
                                            const std::vector<std::string>& self);

    // Of `events` (in calendar order), the timed one with the largest
    // positive overlap with [from, to], the first on ties; its people are
    // the attendees with a name that holds no "@" and an address not in
    // `self` (compared without "mailto:" and case).
    static std::optional<AgendaEvent> choose(const std::vector<platform::calendar::CalendarEvent>& events, Date from,
                                             Date to, const std::vector<std::string>& self);

    // The calendar entries looked at: settings "calendars", else the
    // desktop's calendar files.
    static std::vector<std::string> calendars();
    // The entries as a user reads them: joined by ", ", the home folder as "~".
    static std::string describe(const std::vector<std::string>& calendars);

    // Access: at least one configured calendar file can be read.
    static bool authorized();
    static bool authorized(const std::vector<std::string>& calendars);

    // Looks again and answers with authorized(), on the main thread's event
    // loop when there is one, else at once.
    static void ask(std::function<void(bool granted)> done);
};

}  // namespace tamo
