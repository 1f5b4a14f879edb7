/*
 * Looks up which timed calendar event a time range falls into, and whether there is a calendar to
 * look in. The two-argument event() takes the entries and the user's addresses from the settings,
 * stops if authorized() finds no readable file, and passes on to the longer event(), which
 * collects events file by file and leaves the decision to choose(). choose() touches neither files
 * nor settings, so it also works on a ready list. No state is kept here between calls.
 */
#include "tamo/core/Agenda.h"

#include "platform/text/Unicode.h"
#include "tamo/core/Settings.h"
#include "tamo/core/TamoState.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tamo {

namespace {

using platform::calendar::CalendarEvent;
using platform::calendar::CalendarFile;

std::vector<std::string> configuredCalendars() {
    return Settings().list(SettingsKey::calendars).value_or(TamoState::defaultCalendars());
}

std::vector<std::string> configuredSelf() {
    return Settings().list(SettingsKey::calendarSelf).value_or(std::vector<std::string>{});
}

std::string addressKey(std::string_view address) {
    std::string key = platform::text::lowercased(address);
    constexpr std::string_view scheme = "mailto:";
    if (key.starts_with(scheme)) key.erase(0, scheme.size());
    return key;
}

bool isSelf(const platform::calendar::Attendee& attendee, const std::vector<std::string>& self) {
    const std::string key = addressKey(attendee.address);
    return std::any_of(self.begin(), self.end(), [&](const std::string& own) { return addressKey(own) == key; });
}

std::vector<std::string> peopleOf(const CalendarEvent& event, const std::vector<std::string>& self) {
    std::vector<std::string> people;
    for (const auto& attendee : event.attendees) {
        if (isSelf(attendee, self)) continue;
        if (!attendee.name || attendee.name->empty() || attendee.name->find('@') != std::string::npos) continue;
        people.push_back(*attendee.name);
    }
    return people;
}

}  // namespace

std::optional<AgendaEvent> Agenda::choose(const std::vector<CalendarEvent>& events, Date from, Date to,
                                          const std::vector<std::string>& self) {
    const CalendarEvent* best = nullptr;
    Date::duration bestOverlap{};
    for (const CalendarEvent& event : events) {
        if (event.allDay) continue;
        // Negative when the event lies outside the range: for 10:00 to 10:01, an event from 10:05
        // gives minus 4 minutes. Such an event may be `best` for a while; the check after the loop
        // turns it away.
        const Date::duration overlap = std::min(to, event.end) - std::max(from, event.start);
        if (!best || overlap > bestOverlap) {
            best = &event;
            bestOverlap = overlap;
        }
    }
    if (!best || bestOverlap <= Date::duration::zero()) return std::nullopt;
    return AgendaEvent{best->title, peopleOf(*best, self)};
}

std::optional<AgendaEvent> Agenda::event(Date from, Date to, const std::vector<std::string>& calendars,
                                         const std::vector<std::string>& self) {
    std::vector<CalendarEvent> events;
    // One budget for the whole look-up, however many files and series.
    long steps = CalendarFile::maximumSteps;
    for (const auto& file : CalendarFile::expand(calendars)) {
        // Fetched with the margin but judged without it: an event that lies wholly in the margin
        // has no overlap in choose() and drops out.
        auto found = CalendarFile::events(file, from - margin, to + margin, steps);
        events.insert(events.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return choose(events, from, to, self);
}

std::optional<AgendaEvent> Agenda::event(Date from, Date to) {
    const std::vector<std::string> calendars = configuredCalendars();
    if (!authorized(calendars)) return std::nullopt;
    return event(from, to, calendars, configuredSelf());
}

bool Agenda::authorized(const std::vector<std::string>& calendars) {
    for (const auto& file : CalendarFile::expand(calendars)) {
        std::error_code error;
        // The error code keeps a missing path from throwing; it then counts as not readable. A
        // folder does not count either.
        if (std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), R_OK) == 0) return true;
    }
    return false;
}

bool Agenda::authorized() { return authorized(configuredCalendars()); }

std::vector<std::string> Agenda::calendars() { return configuredCalendars(); }

std::string Agenda::describe(const std::vector<std::string>& calendars) {
    const char* home = std::getenv("HOME");
    // The slash at the end keeps /home/ann from matching /home/anna. An empty prefix would match
    // any entry, hence the test for it below.
    const std::string prefix = home && *home ? std::string(home) + "/" : std::string();
    std::string text;
    for (const std::string& entry : calendars) {
        if (!text.empty()) text += ", ";
        text += !prefix.empty() && entry.starts_with(prefix) ? "~/" + entry.substr(prefix.size()) : entry;
    }
    return text;
}

void Agenda::ask(std::function<void(bool granted)> done) {
    // Decided now but delivered later: with an application, `done` runs from its event loop and
    // not from within ask().
    const bool granted = authorized();
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, [done = std::move(done), granted] { done(granted); },
                                  Qt::QueuedConnection);
    } else {
        done(granted);
    }
}

}  // namespace tamo
