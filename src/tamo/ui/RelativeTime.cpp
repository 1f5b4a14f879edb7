/*
 * Picks a wording by the age of a moment: a fixed word below a minute, then whole minutes or hours
 * through ICU, then a date text. Ages are cut down, not rounded, so 3599 seconds give 59 minutes
 * and 7199 give one hour.
 */
#include "tamo/ui/RelativeTime.h"

#include "tamo/core/Words.h"
#include "tamo/ui/DateText.h"

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <memory>

namespace tamo::ui {

namespace {

// One abbreviated unit ("5m", "3h"); empty when the locale gives nothing.
std::string measure(long long count, bool hours, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where(locale.name().toStdString().c_str());
    icu::MeasureFormat format(where, UMEASFMT_WIDTH_NARROW, status);
    if (U_FAILURE(status)) return {};
    icu::MeasureUnit* unit = hours ? icu::MeasureUnit::createHour(status) : icu::MeasureUnit::createMinute(status);
    if (U_FAILURE(status)) return {};
    // The Measure adopts the unit, so it is not deleted here.
    icu::Measure amount(icu::Formattable(static_cast<int64_t>(count)), unit, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    icu::FieldPosition position;
    format.formatMeasures(&amount, 1, text, position, status);
    if (U_FAILURE(status)) return {};
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

std::string RelativeTime::ago(Date date, Date now) {
    using namespace std::chrono;
    double elapsed = duration<double>(now - date).count();
    // A future date has a negative age and ends here too.
    if (elapsed < 60) return Words::say("now");
    QLocale locale = Words::locale(Words::english);
    if (elapsed < 86400) {
        auto seconds = static_cast<long long>(elapsed);
        return elapsed < 3600 ? measure(seconds / 60, false, locale) : measure(seconds / 3600, true, locale);
    }
    // 518400 seconds are six days; stopping there keeps a weekday from naming the same day as
    // today a week earlier.
    return DateText::format(date, elapsed < 518400 ? "EEE" : DateText::withYearUnlessThisYear("dMMM", date, now), locale);
}

}  // namespace tamo::ui
