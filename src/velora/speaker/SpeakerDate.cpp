/*
 * Converts between time points and ISO 8601 UTC text. Writing rounds down to milliseconds and
 * splits the value into calendar day and time of day. Reading checks fixed character positions
 * first, then an optional fraction and the closing Z, and tests the calendar ranges last.
 */
#include "velora/speaker/SpeakerDate.h"

#include <charconv>
#include <cstdio>

namespace velora {

namespace {

using namespace std::chrono;

// The digits are checked one by one because from_chars would accept a leading minus and stop
// quietly at other characters. The widths used here, 2 and 4, cannot overflow an int.
bool readNumber(std::string_view text, std::size_t offset, std::size_t width, int& value) {
    if (offset + width > text.size()) return false;
    for (std::size_t i = offset; i < offset + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    std::from_chars(text.data() + offset, text.data() + offset + width, value);
    return true;
}

bool hasCharAt(std::string_view text, std::size_t offset, char expected) {
    return offset < text.size() && text[offset] == expected;
}

}  // namespace

std::string iso8601Text(SpeakerDate date) {
    // Floor, unlike a truncating cast, also works before 1970: one millisecond before the epoch
    // falls on 1969-12-31 at 23:59:59.999 instead of giving a negative time of day.
    const auto milliseconds = floor<std::chrono::milliseconds>(date);
    const auto day = floor<days>(milliseconds);
    const year_month_day calendar{day};
    const hh_mm_ss time{milliseconds - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(calendar.year()),
                  static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buffer;
}

std::optional<SpeakerDate> parseIso8601(std::string_view text) {
    int yearValue = 0, monthValue = 0, dayValue = 0, hour = 0, minute = 0, second = 0;
    if (!readNumber(text, 0, 4, yearValue) || !hasCharAt(text, 4, '-') || !readNumber(text, 5, 2, monthValue) ||
        !hasCharAt(text, 7, '-') || !readNumber(text, 8, 2, dayValue) || !hasCharAt(text, 10, 'T') ||
        !readNumber(text, 11, 2, hour) || !hasCharAt(text, 13, ':') || !readNumber(text, 14, 2, minute) ||
        !hasCharAt(text, 16, ':') || !readNumber(text, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t offset = 19;
    nanoseconds fraction{0};
    if (hasCharAt(text, offset, '.')) {
        ++offset;
        int64_t scale = 100'000'000;
        const std::size_t firstDigit = offset;
        while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9') {
            // ".25" adds 2 × 100,000,000 and 5 × 10,000,000, making 250,000,000 ns. After nine
            // digits scale is 0, so further digits are accepted but add nothing.
            fraction += nanoseconds{(text[offset] - '0') * scale};
            scale /= 10;
            ++offset;
        }
        if (offset == firstDigit) return std::nullopt;
    }
    // Z must be the very last character, so numeric offsets such as +01:00 and trailing text are
    // refused.
    if (offset + 1 != text.size() || text[offset] != 'Z') return std::nullopt;
    const year_month_day calendar{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                                  day{static_cast<unsigned>(dayValue)}};
    // ok() knows month lengths and leap years, so 2026-02-30 is refused; so is a leap second
    // written as 60.
    if (!calendar.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const auto point = sys_days{calendar} + hours{hour} + minutes{minute} + seconds{second} + fraction;
    // The clock's tick may be coarser than a nanosecond, so the conversion has to be explicit.
    return time_point_cast<SpeakerDate::duration>(point);
}

}  // namespace velora
