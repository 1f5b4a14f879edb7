#include "platform/calendar/CalendarFile.h"

#include <glob.h>
#include <libical/ical.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace platform::calendar {

namespace {

// A weekly meeting held for years has a few hundred instances; a rule that
// would need more steps than this to reach the window is left out rather
// than stalling the caller.
constexpr int maximumRecurrenceSteps = 100000;

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

std::optional<std::string> readFile(const std::filesystem::path& file) {
    // A folder opens but throws on reading: it counts as unreadable.
    try {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) return std::nullopt;
        std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        if (stream.bad()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The zone named by the property's TZID: the calendar's own VTIMEZONE first,
// then the system's. None for UTC, floating and date values.
icaltimezone* zoneOf(icalproperty* property, icalcomponent* calendar) {
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!parameter) return nullptr;
    const char* tzid = icalparameter_get_tzid(parameter);
    if (!tzid) return nullptr;
    if (icaltimezone* own = icalcomponent_get_timezone(calendar, tzid)) return own;
    if (icaltimezone* known = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return known;
    return icaltimezone_get_builtin_timezone(tzid);
}

TimePoint instant(icaltimetype time, icaltimezone* zone) {
    std::time_t seconds = 0;
    if (icaltime_is_utc(time)) {
        seconds = icaltime_as_timet(time);
    } else if (zone && !time.is_date) {
        seconds = icaltime_as_timet_with_zone(time, zone);
    } else {
        // Floating times and dates are the user's local time.
        std::tm local{};
        local.tm_year = time.year - 1900;
        local.tm_mon = time.month - 1;
        local.tm_mday = time.day;
        local.tm_hour = time.is_date ? 0 : time.hour;
        local.tm_min = time.is_date ? 0 : time.minute;
        local.tm_sec = time.is_date ? 0 : time.second;
        local.tm_isdst = -1;
        seconds = std::mktime(&local);
    }
    return std::chrono::system_clock::from_time_t(seconds);
}

// Local wall-clock times of a value's own kind (date, floating, zoned).
icaltimetype like(icaltimetype time, const icaltimetype& pattern) {
    time.is_date = pattern.is_date;
    time.zone = pattern.zone;
    return time;
}

struct Series {
    icaltimetype dtstart;
    icaltimezone* zone;
    std::chrono::seconds length;
};

std::optional<Series> seriesOf(icalcomponent* event, icalcomponent* calendar) {
    icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!startProperty) return std::nullopt;
    Series series{icalproperty_get_dtstart(startProperty), zoneOf(startProperty, calendar), {}};
    if (icaltime_is_null_time(series.dtstart) || !icaltime_is_valid_time(series.dtstart)) return std::nullopt;
    const TimePoint start = instant(series.dtstart, series.zone);
    TimePoint end = start;
    if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        end = instant(icalproperty_get_dtend(endProperty), zoneOf(endProperty, calendar));
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        end = start + std::chrono::seconds(icaldurationtype_as_int(icalproperty_get_duration(duration)));
    } else if (series.dtstart.is_date) {
        end = start + std::chrono::hours(24);
    }
    series.length = std::chrono::duration_cast<std::chrono::seconds>(std::max(end, start) - start);
    return series;
}

// The wall-clock fields read as UTC: within a day of the true instant
// whatever the zone, and far cheaper to get than the zone's conversion.
TimePoint roughInstant(icaltimetype time) {
    time.zone = nullptr;
    return std::chrono::system_clock::from_time_t(icaltime_as_timet(time));
}

void addRuleInstances(icalproperty* rule, const Series& series, TimePoint from, TimePoint until,
                      std::set<TimePoint>& starts) {
    const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
    icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, series.dtstart);
    if (!iterator) return;
    // Instances far outside the window are passed over without converting
    // them; a rule without a count can even start its walk near the window.
    const auto slack = std::chrono::hours(48);
    const TimePoint walkFrom = from - series.length - slack;
    if (recurrence.count == 0 && walkFrom > instant(series.dtstart, series.zone) + slack) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(walkFrom);
        icaltimetype start = icaltime_from_timet_with_zone(seconds, series.dtstart.is_date, series.zone);
        start.zone = series.dtstart.zone;
        icalrecur_iterator_set_start(iterator, start);
    }
    for (int step = 0; step < maximumRecurrenceSteps; ++step) {
        const icaltimetype next = like(icalrecur_iterator_next(iterator), series.dtstart);
        if (icaltime_is_null_time(next)) break;
        const TimePoint rough = roughInstant(next);
        if (rough > until + slack) break;
        if (rough + series.length + slack < from) continue;
        const TimePoint start = instant(next, series.zone);
        if (start > until) break;
        starts.insert(start);
    }
    icalrecur_iterator_free(iterator);
}

// Every start of the event up to `until`: DTSTART, the rules' and the extra
// dates, less the excluded ones.
std::set<TimePoint> startsOf(icalcomponent* event, icalcomponent* calendar, const Series& series, TimePoint from,
                             TimePoint until) {
    std::set<TimePoint> starts{instant(series.dtstart, series.zone)};
    for (icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); rule;
         rule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        addRuleInstances(rule, series, from, until, starts);
    }
    for (icalproperty* extra = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); extra;
         extra = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(extra);
        const icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
        if (!icaltime_is_null_time(time)) starts.insert(instant(time, zoneOf(extra, calendar)));
    }
    for (icalproperty* excluded = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); excluded;
         excluded = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        starts.erase(instant(icalproperty_get_exdate(excluded), zoneOf(excluded, calendar)));
    }
    return starts;
}

std::vector<Attendee> attendeesOf(icalcomponent* event) {
    std::vector<Attendee> attendees;
    for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); property;
         property = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
        Attendee attendee;
        if (const char* address = icalproperty_get_attendee(property)) attendee.address = address;
        if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
            if (const char* name = icalparameter_get_cn(cn)) attendee.name = name;
        }
        attendees.push_back(std::move(attendee));
    }
    return attendees;
}

// Collected first: the library's component cursor is shared by every walk
// over the calendar, so nothing else may walk it meanwhile.
std::vector<icalcomponent*> eventsIn(icalcomponent* calendar) {
    std::vector<icalcomponent*> events;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        events.push_back(event);
    }
    return events;
}

using Overrides = std::set<std::pair<std::string, TimePoint>>;

// The instances that an event of their own (same UID, a RECURRENCE-ID)
// replaces: the series must not show them a second time at the old time.
Overrides overridesIn(icalcomponent* calendar) {
    Overrides overrides;
    for (icalcomponent* event : eventsIn(calendar)) {
        icalproperty* id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        const char* uid = icalcomponent_get_uid(event);
        if (!id || !uid) continue;
        overrides.emplace(uid, instant(icalproperty_get_recurrenceid(id), zoneOf(id, calendar)));
    }
    return overrides;
}

void addInstances(icalcomponent* event, icalcomponent* calendar, const Overrides& overrides, TimePoint from,
                  TimePoint to, std::vector<CalendarEvent>& events) {
    if (icalcomponent_count_errors(event) > 0) return;
    const std::optional<Series> series = seriesOf(event, calendar);
    if (!series) return;
    const char* summary = icalcomponent_get_summary(event);
    const std::vector<Attendee> attendees = attendeesOf(event);
    const char* uid = icalcomponent_get_uid(event);
    const bool master = !icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    for (const TimePoint start : startsOf(event, calendar, *series, from, to)) {
        if (master && uid && overrides.count({uid, start})) continue;
        const TimePoint end = start + series->length;
        if (end < from || start > to) continue;
        events.push_back({summary ? summary : "", start, end, series->dtstart.is_date != 0, attendees});
    }
}

void addCalendar(icalcomponent* calendar, TimePoint from, TimePoint to, std::vector<CalendarEvent>& events) {
    const Overrides overrides = overridesIn(calendar);
    for (icalcomponent* event : eventsIn(calendar)) {
        addInstances(event, calendar, overrides, from, to, events);
    }
}

void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

}  // namespace

std::vector<CalendarEvent> CalendarFile::events(const std::filesystem::path& file, TimePoint from, TimePoint to) {
    quietLibrary();
    const std::optional<std::string> text = readFile(file);
    if (!text) return {};
    const Component root(icalparser_parse_string(text->c_str()));
    if (!root) return {};
    std::vector<CalendarEvent> events;
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    if (kind == ICAL_VCALENDAR_COMPONENT) {
        addCalendar(root.get(), from, to, events);
    } else if (kind == ICAL_XROOT_COMPONENT) {
        for (icalcomponent* calendar = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             calendar; calendar = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            addCalendar(calendar, from, to, events);
        }
    }
    return events;
}

std::vector<std::filesystem::path> CalendarFile::expand(const std::vector<std::string>& entries) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& entry : entries) {
        // A plain name that exists is taken as it is, whatever characters it holds.
        std::error_code error;
        if (std::filesystem::exists(entry, error)) {
            paths.emplace_back(entry);
            continue;
        }
        glob_t matches{};
        if (::glob(entry.c_str(), GLOB_TILDE, nullptr, &matches) == 0) {
            for (std::size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
        }
        ::globfree(&matches);
    }
    return paths;
}

}  // namespace platform::calendar
