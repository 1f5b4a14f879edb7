/*
 * Keeps the code and script of each language in one compile-time table that every lookup here
 * reads. Going from a language to its data is a direct index, while going from a code to a
 * language scans the rows. The index only works because row order equals enumeration order, which
 * is checked while compiling. A new language therefore needs a row at its own position and a
 * larger array size here and in the header.
 */
#include "velora/shared/Language.h"

namespace velora {

namespace {

struct LanguageInfo {
    Language language;
    std::string_view code;
    Script script;
};

constexpr std::array<LanguageInfo, 28> languageTable{{
    {Language::english, "en", Script::latin},
    {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},
    {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},
    {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},
    {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},
    {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},
    {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},
    {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},
    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},
    {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},
    {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},
    {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},
    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic},
    {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},
    {Language::greek, "el", Script::greek},
}};

// The table is in enumeration order, so a language indexes its own row.
constexpr bool tableFollowsEnumeration() {
    // Also catches a forgotten row: missing trailing rows are zero-filled and read as english, so
    // with 27 rows given, row 27 would hold 0 instead of 27 and the build stops.
    for (size_t index = 0; index < languageTable.size(); ++index) {
        if (static_cast<size_t>(languageTable[index].language) != index) return false;
    }
    return true;
}
static_assert(tableFollowsEnumeration());

// Language::greek is 27 and reads row 27. A value cast from outside the enumeration makes at()
// throw std::out_of_range.
const LanguageInfo& infoOf(Language language) { return languageTable.at(static_cast<size_t>(language)); }

} // namespace

const std::array<Language, 28>& allLanguages() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; initialisation of a local static is thread-safe.
    static const std::array<Language, 28> languages = [] {
        std::array<Language, 28> result{};
        for (size_t index = 0; index < languageTable.size(); ++index) result[index] = languageTable[index].language;
        return result;
    }();
    return languages;
}

// The view points at a string literal, so callers may keep it.
std::string_view rawValue(Language language) { return infoOf(language).code; }

std::optional<Language> languageFromRawValue(std::string_view code) {
    // Codes are compared whole, so "EN" and "en-US" both fall through to no language.
    for (const auto& info : languageTable) {
        if (info.code == code) return info.language;
    }
    return std::nullopt;
}

Script scriptOf(Language language) { return infoOf(language).script; }

} // namespace velora
