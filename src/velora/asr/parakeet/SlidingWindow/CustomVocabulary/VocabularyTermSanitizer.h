// Cleans one vocabulary term or alias as it is loaded: whitespace other than
// the plain space is removed from texts holding control characters, and
// warnings name what may hurt matching (diacritics, digits, symbols).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velora {

struct SanitizedVocabularyTerm {
    std::string sanitized;
    // In the order the checks ran: "contains control characters",
    // "contains diacritics - consider adding ASCII alias", "contains numbers",
    // "contains unusual characters".
    std::vector<std::string> warnings;
};

SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text);

// The line breaks of vocabulary text files: LF, VT, FF, CR, NEL, LS, PS.
bool isVocabularyLineBreak(char32_t scalar) noexcept;

}  // namespace velora
