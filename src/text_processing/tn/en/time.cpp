#include "text_processing/tn/en/time.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <array>
#include <vector>

namespace text_processing::tn::en::time {

namespace {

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

std::string_view time_trim_end(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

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

std::string with_unit(std::uint32_t n, std::string_view unit) {
    return number_to_words(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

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

std::string spell_hour_minute(std::uint32_t h, std::uint32_t m, bool oclock) {
    const std::string hour = number_to_words(h);
    if (m == 0) return oclock ? hour + " o'clock" : hour;
    if (m <= 9) return hour + " oh " + number_to_words(m);
    return hour + " " + number_to_words(m);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const std::string_view digits = trim(text);
    if (!all_ascii_digits(digits)) return std::nullopt;
    return parse_plus_u32(digits);
}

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

std::optional<std::string> parse(std::string_view text) {
    const std::string lowered = lowercase(trim(text));
    std::string_view rest = lowered;
    const std::string_view zone = cut_zone(rest);
    rest = time_trim_end(rest);
    const std::string_view day_half = cut_day_half(rest);
    const std::string_view clock = trim(rest);
    std::optional<std::string> reading;
    if (clock.find(':') != std::string_view::npos) {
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
