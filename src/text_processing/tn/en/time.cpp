/*
 * Reads two kinds of written time. parse handles clock times and works from the end of the text
 * inward: zone, then AM or PM, then the clock itself, each cut shortening one shared view.
 * parse_time_taken handles durations: it takes a cue off the front and a unit off the end, then
 * decides what the parts between colons count. Both return nothing when a part is malformed or out
 * of range, and neither calls the other.
 */
#include "text_processing/tn/en/time.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <array>
#include <vector>

namespace text_processing::tn::en::time {

namespace {

// The two written forms are lower case because parse lowers its text before comparing; word is
// what is said.
struct Zone {
    std::string_view dotted;
    std::string_view plain;
    std::string_view word;
};

constexpr std::array<Zone, 6> ZONES = {{
    {"e.s.t", "est", "EST"},
    {"p.s.t", "pst", "PST"},
    {"c.s.t", "cst", "CST"},
    {"m.s.t", "mst", "MST"},
    {"g.m.t", "gmt", "GMT"},
    {"u.t.c", "utc", "UTC"},
}};

// Removes blanks at the end only. It relies on trim returning a view into the same characters: the
// pointer difference is the count of leading blanks, so " 3 " keeps 1 + 1 characters. The early
// return keeps that arithmetic away from an empty view.
std::string_view time_trim_end(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// On a match the caller's view loses the zone and the spoken word comes back; otherwise the view
// is untouched and the result is empty. The word points into the constant table, so it outlives
// the text.
std::string_view cut_zone(std::string_view& text) {
    if (text.size() < 3) return {};
    for (const Zone& zone : ZONES) {
        if (text.size() >= 5 && text.ends_with(zone.dotted)) {
            text.remove_suffix(zone.dotted.size());
            return zone.word;
        }
        if (text.ends_with(zone.plain)) {
            text.remove_suffix(zone.plain.size());
            return zone.word;
        }
    }
    return {};
}

std::string_view cut_day_half(std::string_view& text) {
    struct DayHalf {
        std::string_view form;
        std::string_view word;
    };
    // No form here is the ending of another, so the order of the rows does not affect which one
    // matches.
    static constexpr std::array<DayHalf, 6> DAY_HALVES = {{
        {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"},
    }};
    for (const DayHalf& half : DAY_HALVES) {
        if (text.ends_with(half.form)) {
            text.remove_suffix(half.form.size());
            return half.word;
        }
    }
    return {};
}

// Empty pieces are kept: "10:" gives "10" and "", and the empty one makes the number parsing fail.
// Text without a colon gives one piece.
std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', start)) {
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Only one takes the singular; zero is plural like the rest.
std::string with_unit(std::uint32_t n, std::string_view unit) {
    return number_to_words(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

// parse comes here only after cutting AM or PM, which is what lets a bare "3" count as an hour. A
// second point, as in 9.30.15, leaves "30.15" for the minutes, which is not all digits and fails.
std::optional<std::string> spell_dotted_or_hour(std::string_view clock) {
    const std::size_t point = clock.find('.');
    if (point == std::string_view::npos) {
        const auto hour = parse_u32(clock);
        if (!hour || *hour >= 24) return std::nullopt;
        return number_to_words(*hour);
    }
    const auto hour = parse_u32(clock.substr(0, point));
    const auto minute = parse_u32(clock.substr(point + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return spell_hour_minute(*hour, *minute, false);
}

}  // namespace

// Does not check ranges; the callers in this file do so first. parse passes `oclock` as false when
// AM or PM follows, so 3:00 pm is "three PM" and not "three o'clock PM".
std::string spell_hour_minute(std::uint32_t h, std::uint32_t m, bool oclock) {
    const std::string hour = number_to_words(h);
    // A 24-hour time on the hour is "twenty hundred": no one says twenty o'clock.
    if (m == 0) return oclock ? hour + (h >= 13 ? " hundred" : " o'clock") : hour;
    if (m <= 9) return hour + " oh " + number_to_words(m);
    return hour + " " + number_to_words(m);
}

// The digit test comes first because parse_plus_u32 would accept a leading plus, which has no
// place in a time.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const std::string_view digits = trim(text);
    if (!all_ascii_digits(digits)) return std::nullopt;
    return parse_plus_u32(digits);
}

// Blanks around a colon are accepted, since parse_u32 trims each piece. With three pieces `oclock`
// has no effect and zero parts are still said, unlike in counted_parts.
std::optional<std::string> spell_colon_time(std::string_view clock, bool oclock) {
    const std::vector<std::string_view> pieces = split_colons(clock);
    std::vector<std::uint32_t> values;
    for (std::string_view piece : pieces) {
        const auto value = parse_u32(piece);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    if (values.size() == 2) {
        if (values[0] > 23 || values[1] > 59) return std::nullopt;
        return spell_hour_minute(values[0], values[1], oclock);
    }
    if (values.size() == 3) {
        if (values[0] > 23 || values[1] > 59 || values[2] > 59) return std::nullopt;
        return with_unit(values[0], "hour") + " " + with_unit(values[1], "minute") + " and " +
               with_unit(values[2], "second");
    }
    return std::nullopt;
}

namespace {

// Units written after a time taken: of hours ("4:12:30 h", "1:05 h" an hour
// and five minutes) or of minutes or seconds ("58:09 min", "24:37 s").
constexpr std::array<std::string_view, 5> HOUR_UNITS = {"hours", "hour", "hrs", "hr", "h"};
constexpr std::array<std::string_view, 9> MINUTE_OR_SECOND_UNITS = {"minutes", "minute", "mins", "min", "seconds",
                                                                    "second", "secs", "sec", "s"};

// Minutes and seconds share one value because either unit after two parts means minutes and
// seconds: "58:09 min" and "24:37 s" are split alike.
enum class TakenUnit { none, hours, minutes_or_seconds };

// Shortens `clock` to the text before the unit on success and leaves it as it was on failure, so a
// second list can be tried on the same view.
template <std::size_t N>
bool cut_unit(std::string_view& clock, const std::array<std::string_view, N>& units) {
    for (const std::string_view unit : units) {
        if (clock.ends_with(unit)) {
            const std::string_view rest = time_trim_end(clock.substr(0, clock.size() - unit.size()));
            // A unit counts only straight after a digit, blanks aside. In "24:37 laps" the "s"
            // matches, but what is left ends in "p", so nothing is cut.
            if (rest.empty() || rest.back() < '0' || rest.back() > '9') continue;
            clock = rest;
            return true;
        }
    }
    return false;
}

TakenUnit cut_taken_unit(std::string_view& clock) {
    if (cut_unit(clock, HOUR_UNITS)) return TakenUnit::hours;
    if (cut_unit(clock, MINUTE_OR_SECOND_UNITS)) return TakenUnit::minutes_or_seconds;
    return TakenUnit::none;
}

// "in" or "time of" before the time, as written; empty when there is none.
std::string_view cut_taken_cue(std::string_view& text) {
    // The blank closing each cue keeps "in" from matching the start of a longer word; it is left
    // out of the returned cue, and the callers add their own.
    for (const std::string_view cue : {"in ", "In ", "time of ", "Time of "}) {
        if (text.starts_with(cue)) {
            text.remove_prefix(cue.size());
            text = trim(text);
            return cue.substr(0, cue.size() - 1);
        }
    }
    return {};
}

// Counted parts joined as said: "three hours forty one minutes and five
// seconds"; parts of zero are left out unless all are.
std::string counted_parts(const std::vector<std::pair<std::uint32_t, std::string_view>>& parts) {
    std::vector<std::string> said;
    for (const auto& [value, unit] : parts) {
        if (value != 0) said.push_back(with_unit(value, unit));
    }
    // When all parts are zero the last unit stands for them: 0:00 is said as zero seconds. `parts`
    // must not be empty, as back() is read here.
    if (said.empty()) return with_unit(0, parts.back().second);
    std::string words = said.front();
    // "and" goes before the last part that is said, so 3:00:05 is "three hours and five seconds".
    for (std::size_t i = 1; i < said.size(); ++i) words += (i + 1 == said.size() ? " and " : " ") + said[i];
    return words;
}

// "23.4" as the seconds of a time taken: "twenty three point four seconds";
// none unless two digits, a point and one to three digits.
std::optional<std::string> seconds_with_fraction(std::string_view piece) {
    const std::size_t point = piece.find('.');
    // The test for position 2 also refuses text with no point, as npos is not 2.
    if (point != 2 || piece.size() < 4 || piece.size() > 6) return std::nullopt;
    const std::string_view whole = piece.substr(0, point);
    const std::string_view fraction = piece.substr(point + 1);
    if (!all_ascii_digits(whole) || !all_ascii_digits(fraction)) return std::nullopt;
    const auto seconds = parse_u32(whole);
    if (!seconds || *seconds > 59) return std::nullopt;
    return number_to_words(*seconds) + " point " + spell_digits(fraction) + " seconds";
}

}  // namespace

// The cue is put back in front of the reading as it was written, while the unit only helps to
// choose the words. The unit has to be cut before splitting, or it would cling to the last piece
// and fail the digit tests.
std::optional<std::string> parse_time_taken(std::string_view text) {
    std::string_view body = trim(text);
    const std::string_view cue = cut_taken_cue(body);
    const TakenUnit unit = cut_taken_unit(body);
    std::vector<std::string_view> pieces = split_colons(body);
    // "1:23.4", "1:04:37.8": seconds with a fraction, which no clock writes,
    // make a time taken without a cue.
    if (pieces.size() >= 2 && pieces.size() <= 3 && pieces.back().find('.') != std::string_view::npos) {
        const auto seconds = seconds_with_fraction(pieces.back());
        if (!seconds || pieces.front().empty() || pieces.front().size() > 2) return std::nullopt;
        // With the seconds set aside, one piece left means minutes and two mean hours and minutes,
        // so the second unit name is not used in the first case.
        pieces.pop_back();
        std::vector<std::pair<std::uint32_t, std::string_view>> parts;
        const std::array<std::string_view, 2> units = pieces.size() == 2 ? std::array<std::string_view, 2>{"hour", "minute"}
                                                                         : std::array<std::string_view, 2>{"minute", ""};
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Testing for digits before parse_u32 refuses blanks inside a piece, which parse_u32
            // alone would trim away.
            const auto value = all_ascii_digits(pieces[i]) ? parse_u32(pieces[i]) : std::nullopt;
            // The first part may run to 99, as nothing larger carries it over; later parts need
            // two digits and stay below 60.
            if (!value || (i > 0 && (pieces[i].size() != 2 || *value > 59))) return std::nullopt;
            parts.emplace_back(*value, units[i]);
        }
        std::string reading;
        for (const auto& [value, part] : parts) {
            if (value != 0) reading += with_unit(value, part) + " ";
        }
        // 1:23.4 gives "one minute and twenty three point four seconds"; in 0:23.4 the zero minute
        // is skipped, and the "and" with it.
        reading += (reading.empty() ? "" : "and ") + *seconds;
        return cue.empty() ? reading : std::string(cue) + " " + reading;
    }
    if (pieces.size() < 2 || pieces.size() > 3 || pieces.front().empty() || pieces.front().size() > 2) return std::nullopt;
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto value = all_ascii_digits(pieces[i]) ? parse_u32(pieces[i]) : std::nullopt;
        if (!value || (i > 0 && (pieces[i].size() != 2 || *value > 59))) return std::nullopt;
        values.push_back(*value);
    }
    // 47 cannot be an hour, so 47:12 passes by itself. 10:30 without a cue or unit may be a clock
    // time and is refused, as is a bare 2:08:44.
    const bool no_hour = pieces.size() == 2 && values.front() > 23;
    if (cue.empty() && unit == TakenUnit::none && !no_hour) return std::nullopt;
    std::string reading;
    // Three parts have fixed meanings whatever unit was written. Two parts depend on it: "1:05 h"
    // is one hour and five minutes, "1:05 min" one minute and five seconds.
    if (pieces.size() == 3) {
        reading = counted_parts({{values[0], "hour"}, {values[1], "minute"}, {values[2], "second"}});
    } else if (unit == TakenUnit::hours) {
        reading = counted_parts({{values[0], "hour"}, {values[1], "minute"}});
    } else {
        reading = counted_parts({{values[0], "minute"}, {values[1], "second"}});
    }
    return cue.empty() ? reading : std::string(cue) + " " + reading;
}

std::optional<std::string> parse(std::string_view text) {
    // `rest` and `clock` are views into this string, so it must live until the reading is built.
    const std::string lowered = lowercase(trim(text));
    std::string_view rest = lowered;
    const std::string_view zone = cut_zone(rest);
    // Without this trim the blank left by the zone would hide the day half: "9:30 a.m. PST"
    // becomes "9:30 a.m. ", which ends with none of the forms.
    rest = time_trim_end(rest);
    const std::string_view day_half = cut_day_half(rest);
    const std::string_view clock = trim(rest);
    std::optional<std::string> reading;
    if (clock.find(':') != std::string_view::npos) {
        // A colon alone is enough to make a time; without one, AM or PM is required, so "3" and "3
        // pst" give nothing.
        reading = spell_colon_time(clock, day_half.empty());
    } else if (!day_half.empty()) {
        reading = spell_dotted_or_hour(clock);
    }
    if (!reading) return std::nullopt;
    if (!day_half.empty()) *reading += " " + std::string(day_half);
    if (!zone.empty()) *reading += " " + std::string(zone);
    return reading;
}

}  // namespace text_processing::tn::en::time
