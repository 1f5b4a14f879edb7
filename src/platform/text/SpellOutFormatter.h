// English words for whole numbers, by the spell-out rules of the Unicode CLDR
// (ICU's rule-based number formatter): 21 -> "twenty-one", 112 -> "one hundred
// twelve", -5 -> "minus five".
//
//     platform::text::SpellOutFormatter::english().format(1905);  // "one thousand nine hundred five"
//
// One formatter may be used from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::text {

class SpellOutFormatter {
public:
    // A formatter for the locale "en_US_POSIX". Throws std::runtime_error when
    // ICU has no spell-out rules for it.
    SpellOutFormatter();
    ~SpellOutFormatter();
    SpellOutFormatter(const SpellOutFormatter&) = delete;
    SpellOutFormatter& operator=(const SpellOutFormatter&) = delete;

    // The process-wide English formatter, made on first use.
    static const SpellOutFormatter& english();

    // The words for `value`; the empty text should ICU fail to format it.
    std::string format(std::int64_t value) const;

private:
    struct Rules;
    // ICU formatters keep working state inside, so one formats at a time.
    mutable std::mutex mutex_;
    std::unique_ptr<Rules> rules_;
};

}  // namespace platform::text
