/*
 * Reads spoken English clock times and hour ranges and writes them as zero-padded HH:MM text. The
 * entry points trim the span, then marked_time takes a zone and after it a period off the end.
 * What is left goes through forms, which tries the spoken patterns in a fixed order, or, for
 * ranges, through range_side for each side. Matching runs on a lower-cased copy, while the written
 * text is kept beside it for the case of zones, periods, cues and leading words. An empty optional
 * means that the words are no time.
 */
#include "text_processing/itn/en/time.h"

#include "platform/text/UnicodeProperties.h"
#include "text_processing/itn/en/cardinal.h"
#include "text_processing/itn/en/word_table.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace text_processing::itn::en::time {

namespace {

using Words = std::vector<std::string_view>;

std::optional<std::int64_t> time_number(std::string_view phrase) {
    const auto value = cardinal::words_to_number(phrase);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<uint128>(*value)));
}

bool time_in(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
    return value && *value >= low && *value <= high;
}

bool time_starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool time_ends(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `text` without its last `bytes` bytes, or nothing when that cut would split a character.
std::optional<std::string_view> without_tail(std::string_view text, std::size_t bytes) {
    if (bytes > text.size()) return std::nullopt;
    const std::size_t at = text.size() - bytes;
    // A byte of the form 10xxxxxx continues a UTF-8 character. The check matters because the
    // suffix was found in the lower-cased copy, while the cut is made in the written text, where
    // the bytes need not line up.
    if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return std::nullopt;
    return text.substr(0, at);
}

// The hour before H: 12 before 1.
std::int64_t hour_before(std::int64_t hour) {
    return hour == 1 ? 12 : static_cast<std::int64_t>(static_cast<std::uint64_t>(hour) - 1);
}

// The minute within the hour before: "ten to five" has 60 - 10 = 50, which goes with
// hour_before(5) = 4 to make 04:50.
std::int64_t minutes_left(std::int64_t minutes) {
    return static_cast<std::int64_t>(60 - static_cast<std::uint64_t>(minutes));
}

// Copies the stretches between matches, so "g m t" without its spaces is "gmt". The piece must not
// be empty: an empty one matches without moving `at` forward, and the loop would not end.
std::string remove_all(std::string_view text, std::string_view piece) {
    std::string result;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(piece, at)) != std::string_view::npos; at = found + piece.size()) {
        result.append(text.substr(at, found - at));
    }
    result.append(text.substr(at));
    return result;
}

// What was said after the time. An empty string means that part was not said. With either one
// present, readings that are too doubtful alone are accepted, such as a bare hour.
struct Marks {
    std::string period;
    std::string zone;
    bool any() const { return !period.empty() || !zone.empty(); }
};

// The period of a short suffix as it was written: lower case unless every letter is a capital.
std::string written_period(std::string_view written, bool morning) {
    bool lower_letter = false;
    for (std::size_t at = 0; at < written.size();) {
        const char32_t scalar = decode_utf8(written, at);
        if (platform::text::isAlphabetic(scalar) && !platform::text::isUppercase(scalar)) lower_letter = true;
    }
    // One lower-case letter is enough for the lower-case form, so "Pm" gives "p.m." and "PM" gives
    // "P.M.". `morning` counts only here; in all capitals the letter A itself decides.
    if (lower_letter) return morning ? "a.m." : "p.m.";
    return written.find('A') != std::string_view::npos ? "A.M." : "P.M.";
}

std::optional<std::int64_t> hour_word(std::string_view word) {
    static const WordTable<std::int64_t> HOURS = {
        {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},  {"five", 5},     {"six", 6},
        {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12},
    };
    return find_word(HOURS, word);
}

bool time_word_in(std::string_view word, std::initializer_list<std::string_view> set) {
    for (const auto member : set) {
        if (word == member) return true;
    }
    return false;
}

// The minutes said after an hour word: one number word up to 59, "oh" and
// a digit, or a tens word and a digit.
std::optional<std::int64_t> clock_minutes_after_hour(const Words& words) {
    // words[0] is the hour, which the caller checks, and is not looked at here. The result stays
    // empty for one word, for more than three, and for three that fit neither pattern below.
    std::optional<std::int64_t> minute;
    if (words.size() == 2) {
        minute = time_number(words[1]);
        if (!time_in(minute, 0, 59)) return std::nullopt;
    } else if (words.size() == 3) {
        if (words[1] == "o" || words[1] == "oh") {
            minute = time_number(words[2]);
            if (!time_in(minute, 0, 9)) return std::nullopt;
        } else if (time_word_in(words[1], {"twenty", "thirty", "forty", "fifty"}) &&
                   time_word_in(words[2], {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"})) {
            minute = time_number(join_words(words, 1, 3));
            if (!time_in(minute, 0, 59)) return std::nullopt;
        }
    }
    return minute;
}

std::optional<std::string> clock_form(std::string_view text, const Marks& marks) {
    const Words words = split_words(text);
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) {
        const auto hour = time_number(words[0]);
        // One number alone is a time only with a period or zone: "ten p m" gives "10:00 p.m.",
        // "ten" gives nothing.
        if (!marks.any() || !time_in(hour, 1, 24)) return std::nullopt;
        return format_time(*hour, 0, marks.period, marks.zone);
    }
    const auto hour = hour_word(words[0]);
    if (!hour) return std::nullopt;
    const auto minute = clock_minutes_after_hour(words);
    if (!minute) return std::nullopt;
    // Ten thirty and the like are more often numbers than times.
    if (*hour >= 10 && *minute >= 10 && !marks.any()) return std::nullopt;
    return format_time(*hour, *minute, marks.period, marks.zone);
}

// Clocks are read to the hour in fives ("ten to five"); other counts before
// "to" are ratios, scores and ranges ("one to two", "nine to ten a m").
bool is_clock_minutes_to(std::int64_t minutes) {
    return minutes == 5 || minutes == 10 || minutes == 20 || minutes == 25;
}

// "from" and "between" open a range of hours, never minutes to the hour.
bool opens_range(std::string_view word) { return word == "from" || word == "between"; }

// Reads minutes before an hour in two passes. First the whole left side is taken as the minutes:
// "ten to five" is 04:50. If it is no number and a period or zone was said, only its last word is
// the minutes and the words before it are kept: "see you at ten to five p m" becomes "see you at
// 04:50 p.m.". `written` supplies those words in their own case.
std::optional<std::string> minutes_to(std::string_view text, std::string_view written, const Marks& marks) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(" to ", at)) != std::string_view::npos; at = found + 4) {
        parts.push_back(text.substr(at, found - at));
    }
    parts.push_back(text.substr(at));
    if (parts.size() != 2) return std::nullopt;
    std::string_view minute_text = parts[0];
    bool minutes_named = false;
    // Naming the minutes lifts the limit to 5, 10, 20 and 25: "seven minutes to five" is 04:53,
    // while "seven to five" is refused.
    for (const std::string_view word : {" min", " mins", " minute", " minutes"}) {
        if (time_ends(minute_text, word)) {
            minute_text.remove_suffix(word.size());
            minutes_named = true;
        }
    }
    const auto hour = time_number(parts[1]);
    if (!hour) return std::nullopt;
    if (const auto minutes = time_number(minute_text)) {
        if (!is_clock_minutes_to(*minutes) && !minutes_named) return std::nullopt;
        return format_time(hour_before(*hour), minutes_left(*minutes), marks.period, marks.zone);
    }
    if (!marks.any()) return std::nullopt;
    const Words words = split_words(minute_text);
    if (words.size() < 2) return std::nullopt;
    const auto minutes = time_number(words.back());
    if (!time_in(minutes, 1, 59) || !time_in(hour, 1, 24)) return std::nullopt;
    if ((!is_clock_minutes_to(*minutes) && !minutes_named) || opens_range(words[words.size() - 2])) {
        return std::nullopt;
    }
    const std::size_t leading = words.size() - 1;
    const Words written_words = split_words(written);
    // Both texts start with the same words and differ in the marks at the end, so the first
    // `leading` words match up. The lower-case words stand in if the written text splits into too
    // few.
    const std::string lead = written_words.size() >= leading ? join_words(written_words, 0, leading)
                                                             : join_words(words, 0, leading);
    return lead + " " + format_time(hour_before(*hour), minutes_left(*minutes), marks.period, marks.zone);
}

// `next` is the number of the first pattern still open: 1 quarter past, 2 half past, 3 o'clock, 4
// quarter to, 5 minutes to the hour. A pattern whose wording matches but whose hour is no number
// moves `next` on, which closes some of the later ones. The plain clock form has no number and is
// the last resort for whatever got no result.
std::optional<std::string> forms(std::string_view text, std::string_view written, const Marks& marks) {
    int next = 1;
    if (text.size() >= 13 && time_starts(text, "quarter past ")) {
        if (const auto hour = time_number(remove_all(text, "quarter past "))) {
            return format_time(*hour, 15, marks.period, marks.zone);
        }
        next = 3;
    }
    if (next <= 2 && text.size() >= 10 && time_starts(text, "half past ")) {
        if (const auto hour = time_number(remove_all(text, "half past "))) {
            return format_time(*hour, 30, marks.period, marks.zone);
        }
        next = 3;
    }
    if (next <= 3 && ((text.size() >= 8 && time_ends(text, " o'clock")) || (text.size() >= 7 && time_ends(text, " oclock")))) {
        std::string_view rest = text;
        if (time_ends(rest, " o'clock")) rest.remove_suffix(8);
        if (time_ends(rest, " oclock")) rest.remove_suffix(7);
        if (const auto hour = time_number(rest)) return format_time(*hour, 0, marks.period, marks.zone);
        next = 4;
    }
    if (next <= 4 && text.size() >= 11 && time_starts(text, "quarter to ")) {
        if (const auto hour = time_number(text.substr(11))) {
            return format_time(hour_before(*hour), 45, marks.period, marks.zone);
        }
        next = 6;
    }
    if (next <= 5 && text.find(" to ") != std::string_view::npos) {
        if (auto result = minutes_to(text, written, marks)) return result;
    }
    return clock_form(text, marks);
}

}  // namespace

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone) {
    // Two signed 64-bit numbers take at most 20 characters each, so with the colon and the final
    // zero 42 of the 48 bytes are enough. The width 02 pads but does not cut larger values.
    char digits[48];
    std::snprintf(digits, sizeof digits, "%02lld:%02lld", static_cast<long long>(hour), static_cast<long long>(minute));
    std::string text = digits;
    if (!period.empty()) text.append(" ").append(period);
    if (!zone.empty()) text.append(" ").append(zone);
    return text;
}

namespace {

// A time's text with its zone and period taken off its end.
struct MarkedTime {
    // The time is kept as a length into this owned string, not as a view: when the struct is moved
    // or copied, a view could still point at the old string's characters.
    std::string lower;
    // The time text is the first `time_length` bytes of `lower`.
    std::size_t time_length = 0;
    Marks marks;
};

// `written` must come trimmed, since the time text is counted from the first byte of its
// lower-case copy. The zone is taken off before the period because it is said last: from "ten
// thirty p m e s t" first "e s t" goes, then "p m", leaving "ten thirty".
std::optional<MarkedTime> marked_time(std::string_view written) {
    static constexpr std::array<std::string_view, 10> ZONES = {"g m t", "gmt", "e s t", "est", "p s t",
                                                               "pst",   "c s t", "cst", "m s t", "mst"};
    static constexpr std::array<std::string_view, 7> PERIODS = {
        " a m", " am", " p m", " pm", " in the morning", " in the afternoon", " in the evening"};
    MarkedTime result;
    result.lower = lowercase(written);
    const std::string_view lower = result.lower;
    Marks& marks = result.marks;
    std::string_view working = lower;
    std::string_view written_rest = written;
    for (const auto zone : ZONES) {
        const bool spaced = zone.find(' ') != std::string_view::npos;
        if (lower.size() < (spaced ? 5u : 3u) || !time_ends(lower, zone)) continue;
        const auto kept = without_tail(written, zone.size());
        if (!kept) return std::nullopt;
        marks.zone = remove_all(written.substr(kept->size()), " ");
        written_rest = trim(*kept);
        working = trim(working.substr(0, working.size() - zone.size()));
        break;
    }
    std::string_view time_text = working;
    for (const auto period : PERIODS) {
        // Each period starts with a space, so it must stand as a word of its own after something
        // else; "am" alone or at the end of a longer word does not match.
        if (!time_ends(working, period)) continue;
        time_text = trim(working.substr(0, working.size() - period.size()));
        if (period.find(" in the ") == 0) {
            marks.period = period.find("morning") != std::string_view::npos ? "a.m." : "p.m.";
        } else {
            const auto kept = without_tail(written_rest, period.size());
            if (!kept) return std::nullopt;
            // The short form is judged as written, with the zone already gone from `written_rest`.
            // The letter a in the matched entry tells morning from afternoon.
            marks.period = written_period(trim(written_rest.substr(kept->size())), period.find('a') != std::string_view::npos);
        }
        break;
    }
    result.time_length = time_text.size();
    return result;
}

// One side of a range: an hour alone, or an hour word and its minutes.
std::optional<std::pair<std::int64_t, std::int64_t>> range_side(const Words& words) {
    if (words.size() == 1) {
        const auto hour = time_number(words[0]);
        if (!time_in(hour, 1, 12)) return std::nullopt;
        // Minutes of -1 mean that only an hour was said, which parse_range has to tell apart from
        // an hour with its minutes.
        return std::pair{*hour, std::int64_t{-1}};
    }
    const auto hour = hour_word(words.empty() ? std::string_view() : words[0]);
    if (!hour) return std::nullopt;
    const auto minute = clock_minutes_after_hour(words);
    if (!minute) return std::nullopt;
    return std::pair{*hour, *minute};
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view written = trim(span);
    const auto marked = marked_time(written);
    if (!marked) return std::nullopt;
    return forms(std::string_view(marked->lower).substr(0, marked->time_length), written, marked->marks);
}

namespace {

// Words before a clock time that say a time is meant ("at ten to five").
bool is_time_cue_before(std::string_view word) {
    return equals_ignoring_ascii_case(word, "at") || equals_ignoring_ascii_case(word, "until") ||
           equals_ignoring_ascii_case(word, "till");
}

// Words after a clock time that say a time is meant ("ten to five tomorrow").
bool is_time_cue_after(std::string_view word) {
    static constexpr std::array<std::string_view, 6> WORDS = {"tomorrow", "tonight", "today",
                                                              "yesterday", "sharp", "exactly"};
    return std::any_of(WORDS.begin(), WORDS.end(),
                       [&](std::string_view cue) { return equals_ignoring_ascii_case(word, cue); });
}

// "ten to five" said without a.m., p.m., a zone or a cue around it is as
// often a count ("five to ten minutes") as minutes to the hour.
bool needs_time_cue(std::string_view time_text, const Marks& marks) {
    // True holds the reading back. "ten to five" needs a cue; "ten minutes to five", "quarter to
    // five" and "ten to five p m" do not.
    if (marks.any() || !holds_inner_word(time_text, "to")) return false;
    if (time_starts(time_text, "quarter to ")) return false;
    const std::size_t to = time_text.find(" to ");
    const std::string_view minutes = time_text.substr(0, to);
    return !(time_ends(minutes, " min") || time_ends(minutes, " mins") || time_ends(minutes, " minute") ||
             time_ends(minutes, " minutes"));
}

// "at ten thirty": after a cue, an hour from ten to twelve and its minutes
// are a time too, which alone they are not (ten thirty is as often 1030).
std::optional<std::string> cued_late_clock(std::string_view written) {
    const std::string lower = lowercase(written);
    const Words words = split_words(lower);
    if (words.size() < 2 || words.size() > 3) return std::nullopt;
    const auto hour = hour_word(words[0]);
    if (!hour || *hour < 10) return std::nullopt;
    const auto minute = clock_minutes_after_hour(words);
    if (!minute || *minute < 10) return std::nullopt;
    return format_time(*hour, *minute, "", "");
}

std::optional<std::string> parse_with_marks_only(std::string_view written) {
    const auto marked = marked_time(written);
    if (!marked) return std::nullopt;
    const std::string_view time_text = std::string_view(marked->lower).substr(0, marked->time_length);
    // This test is what sets the function apart from parse: bare minutes to the hour stop here,
    // before forms would accept them.
    if (needs_time_cue(time_text, marked->marks)) return std::nullopt;
    return forms(time_text, written, marked->marks);
}

}  // namespace

std::optional<std::string> parse_in_running_text(std::string_view span) {
    const std::string_view written = trim(span);
    const std::size_t first_space = written.find(' ');
    if (first_space != std::string_view::npos) {
        // Most spans of a sentence start and end in no cue: they are tested
        // without lower-casing or splitting them.
        const std::string_view first = written.substr(0, first_space);
        const std::size_t last_space = written.rfind(' ');
        const std::string_view last = written.substr(last_space + 1);
        if (is_time_cue_before(first)) {
            const std::string_view rest = trim(written.substr(first_space + 1));
            const auto marked = marked_time(rest);
            // "at ten fifteen a m": with its day half the whole time goes with
            // the cue, so the hour and minutes alone do not leave "a m" behind.
            if (marked && (marked->marks.any() ||
                           needs_time_cue(std::string_view(marked->lower).substr(0, marked->time_length), marked->marks))) {
                if (auto time = parse(rest)) return std::string(first) + " " + *time;
            }
            if (auto time = cued_late_clock(rest)) return std::string(first) + " " + *time;
        }
        if (is_time_cue_after(last)) {
            // The cue takes the place of the needs_time_cue test, so the words before it go to
            // parse itself: "ten to five tomorrow" becomes "04:50 tomorrow".
            if (auto time = parse(trim(written.substr(0, last_space)))) return *time + " " + std::string(last);
        }
    }
    return parse_with_marks_only(written);
}

std::optional<std::string> parse_range(std::string_view span) {
    const std::string_view written = trim(span);
    // Most spans of a sentence hold neither joining word: they go at once.
    if (!holds_inner_word(written, "to") && !holds_inner_word(written, "and")) return std::nullopt;
    const auto marked = marked_time(written);
    // A range needs a period or zone: "nine to ten" gives nothing, "nine to ten a m" gives "09:00
    // to 10:00 a.m.".
    if (!marked || !marked->marks.any()) return std::nullopt;
    const Words words = split_words(std::string_view(marked->lower).substr(0, marked->time_length));
    const Words written_words = split_words(written);
    // words[0] is read next, and positions in `words` are used below to pick the same words from
    // `written_words`, so that list must be at least as long.
    if (words.empty() || written_words.size() < words.size()) return std::nullopt;
    const bool opened = opens_range(words[0]);
    const std::string_view joiner = opened && words[0] == "between" ? "and" : "to";
    const std::size_t first = opened ? 1 : 0;
    const auto joint = std::find(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), joiner);
    // The joiner must occur exactly once. After "between" it is "and", so "between nine to ten a
    // m" gives nothing.
    if (joint == words.end() || std::find(joint + 1, words.end(), joiner) != words.end()) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(joint - words.begin());
    const auto from = range_side(Words(words.begin() + static_cast<std::ptrdiff_t>(first), joint));
    const auto to = range_side(Words(joint + 1, words.end()));
    if (!from || !to) return std::nullopt;
    // "ten to five p m" without "from" is ten minutes to five.
    if (!opened && from->second < 0 && is_clock_minutes_to(from->first)) return std::nullopt;
    std::string text;
    if (opened) text.append(written_words[0]).push_back(' ');
    // The -1 of a bare hour becomes minute 0. The period and zone go on the second time only:
    // "Between nine and ten thirty a m" gives "Between 09:00 and 10:30 a.m.".
    text += format_time(from->first, std::max<std::int64_t>(from->second, 0), "", "");
    text.append(" ").append(written_words[at]).append(" ");
    text += format_time(to->first, std::max<std::int64_t>(to->second, 0), marked->marks.period, marked->marks.zone);
    return text;
}

}  // namespace text_processing::itn::en::time
