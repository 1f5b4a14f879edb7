/*
 * Turns whole numbers into English words through an ICU rule-based formatter held behind a private
 * struct. Construction either yields a usable formatter or throws, so formatting never has to
 * check for a missing one.
 */
#include "platform/text/SpellOutFormatter.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/fieldpos.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace platform::text {

struct SpellOutFormatter::Rules {
    std::unique_ptr<icu::RuleBasedNumberFormat> format;
};

SpellOutFormatter::SpellOutFormatter() : rules_(std::make_unique<Rules>()) {
    UErrorCode status = U_ZERO_ERROR;
    rules_->format = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("No English spell-out rules in ICU: ") + u_errorName(status));
    }
}

// Defined here because destroying the unique_ptr needs the complete Rules type.
SpellOutFormatter::~SpellOutFormatter() = default;

const SpellOutFormatter& SpellOutFormatter::english() {
    static const SpellOutFormatter formatter;
    return formatter;
}

std::string SpellOutFormatter::format(std::int64_t value) const {
    icu::UnicodeString words;
    {
        // The lock covers just the ICU call; the UTF-8 conversion below works on locals and needs
        // none.
        std::lock_guard lock(mutex_);
        icu::FieldPosition position;
        rules_->format->format(static_cast<int64_t>(value), words, position);
    }
    std::string utf8;
    words.toUTF8String(utf8);
    return utf8;
}

}  // namespace platform::text
