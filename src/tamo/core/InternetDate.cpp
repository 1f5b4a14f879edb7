#include "tamo/core/InternetDate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tamo {

namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool hasAt(std::string_view text, std::size_t at, char expected) {
    return at < text.size() && text[at] == expected;
}

// Seconds east of UTC of the zone that ends the text, or none.
std::optional<int> zoneOffset(std::string_view zone) {
    if (zone == "Z") return 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const auto hours = digits(zone, 1, 2);
    const auto minutes = digits(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const int offset = *hours * 3600 + *minutes * 60;
    return zone[0] == '+' ? offset : -offset;
}

}  // namespace

std::string InternetDate::format(Date date) {
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day calendar{day};
    const hh_mm_ss clock{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(calendar.year()),
                  static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

std::optional<Date> InternetDate::parse(std::string_view text) {
    const auto yearValue = digits(text, 0, 4);
    const auto monthValue = digits(text, 5, 2);
    const auto dayValue = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!yearValue || !monthValue || !dayValue || !hour || !minute || !second) return std::nullopt;
    if (!hasAt(text, 4, '-') || !hasAt(text, 7, '-') || !hasAt(text, 10, 'T') || !hasAt(text, 13, ':') ||
        !hasAt(text, 16, ':')) {
        return std::nullopt;
    }
    const auto offset = zoneOffset(text.substr(19));
    if (!offset) return std::nullopt;
    const year_month_day calendar{year{*yearValue}, month{static_cast<unsigned>(*monthValue)},
                                  day{static_cast<unsigned>(*dayValue)}};
    if (!calendar.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const sys_seconds local = sys_days{calendar} + hours{*hour} + minutes{*minute} + seconds{*second};
    const sys_seconds utc = local - seconds{*offset};
    // The clock counts nanoseconds in 64 bits (about 1678 to 2261): a date
    // beyond that would wrap around into another century.
    if (utc < floor<seconds>(Date::min()) + seconds{1} || utc > floor<seconds>(Date::max()) - seconds{1})
        return std::nullopt;
    return time_point_cast<Date::duration>(utc);
}

std::int64_t secondsBetween(Date from, Date to) {
    // Whole seconds of each date first: their difference always fits, where
    // the difference of two nanosecond counts may not.
    return (floor<seconds>(to) - floor<seconds>(from)).count();
}

std::int64_t wholeMinutesBetween(Date from, Date to) {
    // Two dates may lie further apart than 64 bits of clock ticks reach.
    const __int128 ticks = static_cast<__int128>(to.time_since_epoch().count()) - from.time_since_epoch().count();
    constexpr __int128 ticksPerMinute = __int128{60} * Date::period::den / Date::period::num;
    return static_cast<std::int64_t>(ticks / ticksPerMinute);
}

}  // namespace tamo

namespace tamo {

Date addingSeconds(Date date, double seconds) {
    if (std::isnan(seconds)) return date;
    // Counted in doubles, so the room left on either side is found without
    // overflow; a margin of a few microseconds covers their rounding.
    const double at = static_cast<double>(date.time_since_epoch().count());
    const double room = seconds >= 0 ? static_cast<double>(Date::max().time_since_epoch().count()) - at
                                     : at - static_cast<double>(Date::min().time_since_epoch().count());
    const double wanted = std::abs(seconds) * 1e9;
    if (wanted >= room - 1e4) return seconds >= 0 ? Date::max() : Date::min();
    const auto step = Date::duration(static_cast<Date::rep>(wanted));
    return seconds >= 0 ? date + step : date - step;
}

}  // namespace tamo
