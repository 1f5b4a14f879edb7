// Dates in the words of a locale, from a skeleton such as "EEEdMMMHHmm" that
// the locale turns into its own pattern ("Thu, Oct 16, 14:05" in US English).
#pragma once

#include "tamo/core/InternetDate.h"

#include <QLocale>

#include <memory>
#include <string>
#include <string_view>

namespace tamo::ui {

struct DateText {
    // `skeleton`, with the year added ("y" before any hours) when `date`
    // falls in another year than `now` (both in the system's time zone).
    static std::string withYearUnlessThisYear(std::string_view skeleton, Date date, Date now);

    // In the time zone `zone` (an Olson id), or the system's when empty.
    static std::string format(Date date, std::string_view skeleton, const QLocale& locale, std::string_view zone = {});

    // The same, with the locale's pattern worked out once for many dates
    // (a long list of meetings).
    class Formatter {
    public:
        Formatter(std::string_view skeleton, const QLocale& locale, std::string_view zone = {});
        ~Formatter();
        Formatter(const Formatter&) = delete;
        Formatter& operator=(const Formatter&) = delete;
        // Empty when the locale gave no pattern.
        std::string format(Date date) const;

    private:
        struct Pattern;
        std::unique_ptr<Pattern> pattern_;
    };
};

}  // namespace tamo::ui
