/*
 * Passes text to the C interface of the normalisation library together with a language code, and
 * copies the answer into a string of its own. One table links languages and codes, so rawValue and
 * fromRawValue cannot disagree.
 */
#include "velora/tts/shared/NemoTextNormalizer.h"

#include "text_processing/text_processing.h"

#include <array>
#include <memory>
#include <utility>

namespace velora {

namespace {

const std::array<std::pair<NemoTextNormalizer::Language, const char*>, 7>& nemoLanguageValues() {
    using L = NemoTextNormalizer::Language;
    static const std::array<std::pair<L, const char*>, 7> values = {{{L::english, "en"},
                                                                     {L::mandarin, "zh"},
                                                                     {L::japanese, "ja"},
                                                                     {L::french, "fr"},
                                                                     {L::spanish, "es"},
                                                                     {L::german, "de"},
                                                                     {L::hindi, "hi"}}};
    return values;
}

}  // namespace

std::string NemoTextNormalizer::rawValue(Language language) {
    for (const auto& [candidate, value] : nemoLanguageValues()) {
        if (candidate == language) return value;
    }
    // Reached only by a value outside the enumeration, since the table has a row for each
    // language.
    return "";
}

std::optional<NemoTextNormalizer::Language> NemoTextNormalizer::fromRawValue(std::string_view value) {
    for (const auto& [language, text] : nemoLanguageValues()) {
        if (value == text) return language;
    }
    return std::nullopt;
}

std::string NemoTextNormalizer::normalize(std::string_view text, Language language) {
    // The library reads up to the first NUL; the rest of such a text would be lost.
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    // A view need not end in a NUL, which the C function relies on to find the end.
    const std::string input(text);
    // The library's own function must free the result; the pointer sees to that even if copying
    // the text throws, and skips the call for a null result.
    std::unique_ptr<char, void (*)(char*)> spoken(nemo_tn_fst(input.c_str(), rawValue(language).c_str()),
                                                  nemo_free_string);
    if (!spoken) return input;
    return std::string(spoken.get());
}

}  // namespace velora
