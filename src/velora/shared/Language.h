// The languages a multilingual recogniser can be told it hears, with the script
// each is written in.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
    finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
    croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

// Every language in declaration order.
const std::array<Language, 28>& allLanguages();
// The language code, e.g. "en".
std::string_view rawValue(Language language);
// Exact, case-sensitive match on the code; no language for anything else.
std::optional<Language> languageFromRawValue(std::string_view code);
Script scriptOf(Language language);

} // namespace velora
