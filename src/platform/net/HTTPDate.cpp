/*
 * Converts between HTTP date text and system clock time with fixed English name tables. Parsing
 * moves a cursor over the text piece by piece, gives up at the first piece that does not fit, and
 * then checks the ranges before building a time. Formatting splits a time into day and time of day
 * and writes the same layout back. Both directions use the same two tables, whose order carries
 * meaning: a name's index is its number.
 */
#include "platform/net/HTTPDate.h"

#include <array>
#include <charconv>

namespace platform::net {

namespace {

// Sunday comes first because weekday::c_encoding(), which formatHTTPDate uses as the index, counts
// Sunday as 0.
constexpr std::array<std::string_view, 7> dayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> monthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A left-to-right reader that fails for good on the first mismatch.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool literal(std::string_view expected) {
        // A mismatch consumes nothing, so a caller may try another literal at the same place, as
        // parseHTTPDate does with "GMT" and "UTC".
        if (text_.substr(0, expected.size()) != expected) return false;
        text_.remove_prefix(expected.size());
        return true;
    }

    // One of `names`, compared without regard to ASCII case; its index.
    template <std::size_t N>
    std::optional<int> name(const std::array<std::string_view, N>& names) {
        // The first name that fits wins, which is unambiguous because no name in either table is
        // the start of another.
        for (std::size_t i = 0; i < N; ++i) {
            if (text_.size() >= names[i].size() && equalsIgnoringCase(text_.substr(0, names[i].size()), names[i])) {
                text_.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }

    // Between `minDigits` and `maxDigits` decimal digits.
    std::optional<int> number(std::size_t minDigits, std::size_t maxDigits) {
        std::size_t count = 0;
        while (count < text_.size() && count < maxDigits && text_[count] >= '0' && text_[count] <= '9') ++count;
        // Digits beyond maxDigits stay in the text, so with a limit of 2 "123" yields 12 and the
        // leftover "3" fails the caller's next literal.
        if (count < minDigits) return std::nullopt;
        int value = 0;
        // The result needs no check: the text is all digits, and the callers ask for at most four,
        // which fit an int.
        std::from_chars(text_.data(), text_.data() + count, value);
        text_.remove_prefix(count);
        return value;
    }

    bool atEnd() const { return text_.empty(); }

private:
    // Reads b up to the length of a, so both must be equally long; name() cuts its text to the
    // name's size first.
    static bool equalsIgnoringCase(std::string_view a, std::string_view b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }

    std::string_view text_;
};

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Fills with zeros on the left up to `width`: 6 with width 2 becomes "06". A longer number is
// written whole, not cut.
void appendPadded(std::string& out, int value, int width) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto length = end - digits; length < width; ++length) out += '0';
    out.append(digits, end);
}

}  // namespace

// "Sun, 06 Nov 1994 08:49:37 GMT" reads as day 6, month index 10, year 1994 and 08:49:37, and
// yields 784111777 seconds after the epoch.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text) {
    using namespace std::chrono;
    Reader reader(trimBlanks(text));
    auto weekday = reader.name(dayNames);
    if (!weekday || !reader.literal(", ")) return std::nullopt;
    // One digit is accepted too, so "Sun, 6 Nov 1994 ..." parses although formatHTTPDate writes
    // two.
    auto day = reader.number(1, 2);
    if (!day || !reader.literal(" ")) return std::nullopt;
    auto month = reader.name(monthNames);
    if (!month || !reader.literal(" ")) return std::nullopt;
    auto yearValue = reader.number(4, 4);
    if (!yearValue || !reader.literal(" ")) return std::nullopt;
    auto hours = reader.number(2, 2);
    if (!hours || !reader.literal(":")) return std::nullopt;
    auto minutes = reader.number(2, 2);
    if (!minutes || !reader.literal(":")) return std::nullopt;
    auto seconds = reader.number(2, 2);
    if (!seconds || !reader.literal(" ")) return std::nullopt;
    if (!reader.literal("GMT") && !reader.literal("UTC")) return std::nullopt;
    if (!reader.atEnd()) return std::nullopt;
    // Second 60 admits a leap second; the sum below carries it over, so 23:59:60 becomes 00:00:00
    // of the next day.
    if (*hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;

    // Table indexes start at 0 and calendar months at 1, so "Nov" at index 10 becomes month 11.
    const year_month_day date{year{*yearValue}, std::chrono::month{static_cast<unsigned>(*month + 1)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // Rejects days the month does not have, such as 00 or 31 Feb; 29 Feb passes in leap years.
    if (!date.ok()) return std::nullopt;
    // The day name is checked for form only: a server that gets it wrong
    // still means the date it wrote.
    const sys_seconds moment = sys_days{date} + std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
                               std::chrono::seconds{*seconds};
    // The clock counts nanoseconds in 64 bits (about 1678 to 2261); a date it
    // cannot hold would wrap into some other time.
    constexpr auto earliest = time_point_cast<std::chrono::seconds>(system_clock::time_point::min());
    constexpr auto latest = time_point_cast<std::chrono::seconds>(system_clock::time_point::max());
    // The casts above cut toward zero, so both bounds lie within the clock's range and the
    // conversion below cannot overflow.
    if (moment < earliest || moment > latest) return std::nullopt;
    return time_point_cast<system_clock::duration>(moment);
}

std::string formatHTTPDate(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds down for times before 1970 as well: one second before the epoch falls on 31 Dec
    // 1969 with a clock of 23:59:59, where truncation would give day 0 and a negative time.
    const auto days = floor<std::chrono::days>(time);
    const year_month_day date{days};
    const hh_mm_ss<seconds> clock{floor<seconds>(time - days)};
    std::string out;
    out += dayNames[std::chrono::weekday{days}.c_encoding()];
    out += ", ";
    appendPadded(out, static_cast<int>(static_cast<unsigned>(date.day())), 2);
    out += ' ';
    out += monthNames[static_cast<unsigned>(date.month()) - 1];
    out += ' ';
    appendPadded(out, static_cast<int>(date.year()), 4);
    out += ' ';
    appendPadded(out, static_cast<int>(clock.hours().count()), 2);
    out += ':';
    appendPadded(out, static_cast<int>(clock.minutes().count()), 2);
    out += ':';
    appendPadded(out, static_cast<int>(clock.seconds().count()), 2);
    out += " GMT";
    return out;
}

}  // namespace platform::net
