#include "platform/calendar/CalendarFile.h"

#include <glob.h>
#include <libical/ical.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <mutex>
#include <set>
#include <utility>

namespace platform::calendar {

namespace {

// The years the clock's nanoseconds can hold whole (it spans September
// 1677 to April 2262): a date outside them is unrepresentable.
constexpr int firstYear = 1678;
constexpr int lastYear = 2261;

using Seconds = std::chrono::seconds;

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

bool representable(const icaltimetype& time) { return time.year >= firstYear && time.year <= lastYear; }

// The fields read as UTC, for any year (the library's own conversion gives
// up before 1902).
Seconds fieldsAsUtc(const icaltimetype& time) {
    using namespace std::chrono;
    const sys_days date{year{time.year} / month{static_cast<unsigned>(time.month)} / day{static_cast<unsigned>(time.day)}};
    const Seconds wall = time.is_date ? Seconds{0} : hours{time.hour} + minutes{time.minute} + Seconds{time.second};
    return duration_cast<Seconds>(date.time_since_epoch()) + wall;
}

// The instant as seconds since 1970; none for a year the clock can't hold.
std::optional<Seconds> secondsOf(icaltimetype time, icaltimezone* zone) {
    if (!representable(time)) return std::nullopt;
    if (icaltime_is_utc(time)) return fieldsAsUtc(time);
    if (zone && !time.is_date) {
        icaltimezone_convert_time(&time, zone, icaltimezone_get_utc_timezone());
        if (!representable(time)) return std::nullopt;
        return fieldsAsUtc(time);
    }
    // Floating times and dates are the user's local time.
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.is_date ? 0 : time.hour;
    local.tm_min = time.is_date ? 0 : time.minute;
    local.tm_sec = time.is_date ? 0 : time.second;
    local.tm_isdst = -1;
    return Seconds{std::mktime(&local)};
}

// Seconds since 1970 as a time point; none beyond the clock's range.
std::optional<TimePoint> pointOf(Seconds seconds) {
    using namespace std::chrono;
    constexpr Seconds earliest = ceil<Seconds>(TimePoint::min().time_since_epoch());
    constexpr Seconds latest = floor<Seconds>(TimePoint::max().time_since_epoch());
    if (seconds < earliest || seconds > latest) return std::nullopt;
    return TimePoint{duration_cast<TimePoint::duration>(seconds)};
}

std::optional<TimePoint> instant(icaltimetype time, icaltimezone* zone) {
    const std::optional<Seconds> seconds = secondsOf(time, zone);
    return seconds ? pointOf(*seconds) : std::nullopt;
}

Seconds secondsOf(TimePoint point) { return std::chrono::floor<Seconds>(point.time_since_epoch()); }

// Local wall-clock times of a value's own kind (date, floating, zoned).
icaltimetype like(icaltimetype time, const icaltimetype& pattern) {
    time.is_date = pattern.is_date;
    time.zone = pattern.zone;
    return time;
}

struct Series {
    icaltimetype dtstart;
    icaltimezone* zone;
    TimePoint start;
    Seconds length;
};

// None for an event without a start, or with a start or an end the clock
// can't hold.
std::optional<Series> seriesOf(icalcomponent* event, icalcomponent* calendar) {
    icalproperty* startProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!startProperty) return std::nullopt;
    const icaltimetype dtstart = icalproperty_get_dtstart(startProperty);
    if (icaltime_is_null_time(dtstart) || !icaltime_is_valid_time(dtstart)) return std::nullopt;
    icaltimezone* zone = zoneOf(startProperty, calendar);
    const std::optional<TimePoint> start = instant(dtstart, zone);
    if (!start) return std::nullopt;
    Seconds length{0};
    if (icalproperty* endProperty = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const std::optional<TimePoint> end = instant(icalproperty_get_dtend(endProperty), zoneOf(endProperty, calendar));
        if (!end) return std::nullopt;
        length = secondsOf(*end) - secondsOf(*start);
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        length = Seconds(icaldurationtype_as_int(icalproperty_get_duration(duration)));
    } else if (dtstart.is_date) {
        length = std::chrono::hours(24);
    }
    return Series{dtstart, zone, *start, std::max(length, Seconds{0})};
}

// The wall-clock fields read as UTC: within the zone's offset of the true
// instant, and far cheaper to get than the zone's conversion.
Seconds roughInstant(const icaltimetype& time) { return fieldsAsUtc(time); }

bool noneOf(const short* values) { return values[0] == ICAL_RECURRENCE_ARRAY_MAX; }

// The wall-clock span after which a rule's instances repeat themselves, for
// the rules whose instances do: steps of seconds up to weeks, narrowed or
// widened only by weekdays without an ordinal, hours, minutes and seconds.
// None for any other rule (months and years differ in length).
std::optional<Seconds> cycleOf(const icalrecurrencetype& rule) {
    if (rule.rscale && *rule.rscale) return std::nullopt;
    for (const short* part : {rule.by_month_day, rule.by_year_day, rule.by_week_no, rule.by_month, rule.by_set_pos}) {
        if (!noneOf(part)) return std::nullopt;
    }
    Seconds unit{0};
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE: unit = Seconds{1}; break;
    case ICAL_MINUTELY_RECURRENCE: unit = Seconds{60}; break;
    case ICAL_HOURLY_RECURRENCE: unit = Seconds{3600}; break;
    case ICAL_DAILY_RECURRENCE: unit = Seconds{86400}; break;
    case ICAL_WEEKLY_RECURRENCE: unit = Seconds{604800}; break;
    default: return std::nullopt;
    }
    long long cycle = std::max<int>(rule.interval, 1) * unit.count();
    if (!noneOf(rule.by_day)) {
        for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
            if (icalrecurrencetype_day_position(rule.by_day[i]) != 0) return std::nullopt;
        }
        cycle = std::lcm(cycle, 604800LL);
    }
    if (!noneOf(rule.by_hour)) cycle = std::lcm(cycle, 86400LL);
    if (!noneOf(rule.by_minute)) cycle = std::lcm(cycle, 3600LL);
    if (!noneOf(rule.by_second)) cycle = std::lcm(cycle, 60LL);
    return Seconds{cycle};
}

// The instances in the first cycle from DTSTART and in each later one (the
// first may differ: DTSTART itself always counts). None when walking the
// first two cycles would take more than `budget` steps.
std::optional<std::pair<long long, long long>> instancesPerCycle(icalrecurrencetype rule, const icaltimetype& dtstart,
                                                                 Seconds cycle, long& steps) {
    constexpr long budget = 20000;
    // Without BY parts each cycle is one step: nothing to walk.
    const bool plain = noneOf(rule.by_day) && noneOf(rule.by_hour) && noneOf(rule.by_minute) && noneOf(rule.by_second);
    if (plain) return std::pair{1LL, 1LL};
    rule.count = 0;
    icalrecur_iterator* iterator = icalrecur_iterator_new(rule, dtstart);
    if (!iterator) return std::nullopt;
    const Seconds first = fieldsAsUtc(dtstart);
    long long inFirst = 0, inSecond = 0;
    bool complete = false;
    for (long taken = 0; taken < budget && steps > 0; ++taken, --steps) {
        const icaltimetype next = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(next)) {
            complete = true;
            break;
        }
        const Seconds at = fieldsAsUtc(like(next, dtstart));
        if (at >= first + 2 * cycle) {
            complete = true;
            break;
        }
        ++(at < first + cycle ? inFirst : inSecond);
    }
    icalrecur_iterator_free(iterator);
    if (!complete) return std::nullopt;
    return std::pair{inFirst, inSecond};
}

// Wall-clock fields of a value's kind for `seconds` of field time.
icaltimetype fieldsAt(Seconds seconds, const icaltimetype& pattern) {
    icaltimetype time = icaltime_from_timet_with_zone(seconds.count(), pattern.is_date, icaltimezone_get_utc_timezone());
    return like(time, pattern);
}

// Where a rule's walk starts: DTSTART, or a later point the walk may jump
// to, with the number of instances that lie before it.
struct WalkStart {
    bool jump = false;
    bool restart = false;  // a new series from `at`, else the library's jump to `at`
    icaltimetype at{};
    Seconds rough{0};
    long long before = 0;
    bool over = false;  // a counted series that ended before the window
};

WalkStart walkStart(const icalrecurrencetype& rule, const Series& series, Seconds walkFrom, long& steps) {
    const Seconds first = roughInstant(series.dtstart);
    if (walkFrom <= first) return {};
    // Instances repeat every cycle: jump to the last cycle start before the
    // window; for a counted rule the cycles passed tell how many are behind.
    if (const std::optional<Seconds> cycle = cycleOf(rule)) {
        const long long cycles = (walkFrom - first) / *cycle;
        if (cycles < 1) return {};
        long long before = 0;
        if (rule.count > 0) {
            const auto perCycle = instancesPerCycle(rule, series.dtstart, *cycle, steps);
            if (!perCycle) return {};
            before = perCycle->first + (cycles - 1) * perCycle->second;
        }
        // The walk starts one cycle earlier, as a series of its own: DTSTART
        // (which always counts, even off the rule) is then a cycle before
        // the instances it keeps. The library's own jump misplaces the
        // steps of some rules.
        const Seconds at = first + cycles * *cycle;
        return {true, true, fieldsAt(at - *cycle, series.dtstart), at, before, rule.count > 0 && before >= rule.count};
    }
    // Other rules without a count start near the window; counted ones walk
    // from DTSTART (months and years: a few steps a year).
    if (rule.count > 0) return {};
    icaltimetype at = icaltime_from_timet_with_zone(walkFrom.count(), series.dtstart.is_date, series.zone);
    at.zone = series.dtstart.zone;
    return {true, false, at, Seconds{0}, 0, false};
}

void addRuleInstances(icalproperty* rule, const Series& series, TimePoint from, TimePoint until,
                      std::set<TimePoint>& starts, long& steps) {
    icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
    // Instances far outside the window are passed over without converting
    // them, and far before it not even walked (see walkStart). Wall-clock
    // fields read as UTC are the true instant for UTC times, and within the
    // zone's offset (-12 to +14 hours) of it otherwise.
    const Seconds slack = icaltime_is_utc(series.dtstart) ? Seconds{0} : std::chrono::hours(15);
    const Seconds walkFrom = secondsOf(from) - series.length - slack;
    const int count = recurrence.count;
    const WalkStart start = walkStart(recurrence, series, walkFrom, steps);
    if (start.over) return;
    if (start.jump) recurrence.count = 0;
    icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, start.restart ? start.at : series.dtstart);
    if (!iterator) return;
    if (start.jump && !start.restart) icalrecur_iterator_set_start(iterator, start.at);
    long long seen = start.before;
    const Seconds last = secondsOf(until) + slack;
    for (; steps > 0; --steps) {
        const icaltimetype next = like(icalrecur_iterator_next(iterator), series.dtstart);
        if (icaltime_is_null_time(next)) break;
        const Seconds rough = roughInstant(next);
        if (start.jump && rough < start.rough) continue;
        // After a jump the count is kept here: the walk began past DTSTART.
        if (start.jump && count > 0 && seen++ >= count) break;
        if (rough > last) break;
        if (rough < walkFrom) continue;
        const std::optional<TimePoint> instance = instant(next, series.zone);
        if (!instance || *instance > until) break;
        starts.insert(*instance);
    }
    icalrecur_iterator_free(iterator);
}

// Every start of the event up to `until`: DTSTART, the rules' and the extra
// dates, less the excluded ones. Dates the clock can't hold are left out.
std::set<TimePoint> startsOf(icalcomponent* event, icalcomponent* calendar, const Series& series, TimePoint from,
                             TimePoint until, long& steps) {
    std::set<TimePoint> starts{series.start};
    for (icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); rule;
         rule = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        addRuleInstances(rule, series, from, until, starts, steps);
    }
    for (icalproperty* extra = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); extra;
         extra = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(extra);
        const icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
        if (icaltime_is_null_time(time)) continue;
        if (const auto start = instant(time, zoneOf(extra, calendar))) starts.insert(*start);
    }
    for (icalproperty* excluded = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); excluded;
         excluded = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        if (const auto start = instant(icalproperty_get_exdate(excluded), zoneOf(excluded, calendar))) {
            starts.erase(*start);
        }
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
        if (const auto start = instant(icalproperty_get_recurrenceid(id), zoneOf(id, calendar))) {
            overrides.emplace(uid, *start);
        }
    }
    return overrides;
}

void addInstances(icalcomponent* event, icalcomponent* calendar, const Overrides& overrides, TimePoint from,
                  TimePoint to, long& steps, std::vector<CalendarEvent>& events) {
    if (icalcomponent_count_errors(event) > 0) return;
    const std::optional<Series> series = seriesOf(event, calendar);
    if (!series) return;
    const char* summary = icalcomponent_get_summary(event);
    const std::vector<Attendee> attendees = attendeesOf(event);
    const char* uid = icalcomponent_get_uid(event);
    const bool master = !icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    for (const TimePoint start : startsOf(event, calendar, *series, from, to, steps)) {
        if (master && uid && overrides.count({uid, start})) continue;
        const std::optional<TimePoint> end = pointOf(secondsOf(start) + series->length);
        if (!end || *end < from || start > to) continue;
        events.push_back({summary ? summary : "", start, *end, series->dtstart.is_date != 0, attendees});
    }
}

void addCalendar(icalcomponent* calendar, TimePoint from, TimePoint to, long& steps,
                 std::vector<CalendarEvent>& events) {
    const Overrides overrides = overridesIn(calendar);
    for (icalcomponent* event : eventsIn(calendar)) {
        addInstances(event, calendar, overrides, from, to, steps, events);
    }
}

void quietLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

}  // namespace

std::vector<CalendarEvent> CalendarFile::events(const std::filesystem::path& file, TimePoint from, TimePoint to) {
    long steps = maximumSteps;
    return events(file, from, to, steps);
}

std::vector<CalendarEvent> CalendarFile::events(const std::filesystem::path& file, TimePoint from, TimePoint to,
                                                long& steps) {
    quietLibrary();
    const std::optional<std::string> text = readFile(file);
    if (!text) return {};
    const Component root(icalparser_parse_string(text->c_str()));
    if (!root) return {};
    std::vector<CalendarEvent> events;
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    if (kind == ICAL_VCALENDAR_COMPONENT) {
        addCalendar(root.get(), from, to, steps, events);
    } else if (kind == ICAL_XROOT_COMPONENT) {
        for (icalcomponent* calendar = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             calendar; calendar = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            addCalendar(calendar, from, to, steps, events);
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
