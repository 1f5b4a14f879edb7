/*
 * Turns a locale-neutral skeleton into dated text through ICU. The constructor of Formatter does
 * the costly part, finding the locale's pattern, and format then applies it to any number of
 * dates. If a step fails, the inner formatter stays null and the result is an empty string. The
 * year helper only edits the skeleton, so it has to run before a formatter is built.
 */
#include "tamo/ui/DateText.h"

#include <QDateTime>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace tamo::ui {

// Defined here so that the header needs no ICU; the destructor must therefore also be defined in
// this file, where the type is complete.
struct DateText::Formatter::Pattern {
    std::unique_ptr<icu::SimpleDateFormat> formatter;
};

DateText::Formatter::Formatter(std::string_view skeleton, const QLocale& locale, std::string_view zone)
    : pattern_(std::make_unique<Pattern>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) return;
    icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), skeleton.size())),
                                  status);
    if (U_FAILURE(status)) return;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
    if (U_FAILURE(status)) return;
    if (!zone.empty()) {
        // The formatter takes ownership of the zone. ICU answers an unknown id with a zone that
        // behaves like GMT, not with null.
        formatter->adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), zone.size()))));
    }
    pattern_->formatter = std::move(formatter);
}

DateText::Formatter::~Formatter() = default;

std::string DateText::Formatter::format(Date date) const {
    if (!pattern_->formatter) return {};
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    pattern_->formatter->format(static_cast<UDate>(milliseconds), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string DateText::withYearUnlessThisYear(std::string_view skeleton, Date date, Date now) {
    const auto year = [](Date when) {
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
        return QDateTime::fromMSecsSinceEpoch(milliseconds.count()).date().year();
    };
    std::string result(skeleton);
    if (year(date) == year(now)) return result;
    const auto hours = result.find_first_of("Hh");
    // "EEEdMMMHHmm" becomes "EEEdMMMyHHmm"; without hours, "EEEdMMM" becomes "EEEdMMMy".
    result.insert(hours == std::string::npos ? result.size() : hours, "y");
    return result;
}

std::string DateText::format(Date date, std::string_view skeleton, const QLocale& locale, std::string_view zone) {
    return Formatter(skeleton, locale, zone).format(date);
}

}  // namespace tamo::ui
