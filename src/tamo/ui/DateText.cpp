#include "tamo/ui/DateText.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace tamo::ui {

std::string DateText::format(Date date, std::string_view skeleton, const QLocale& locale, std::string_view zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) return {};
    icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), skeleton.size())),
                                  status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat formatter(pattern, where, status);
    if (U_FAILURE(status)) return {};
    if (!zone.empty()) {
        formatter.adoptTimeZone(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zone.data(), zone.size()))));
    }
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(milliseconds), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace tamo::ui
