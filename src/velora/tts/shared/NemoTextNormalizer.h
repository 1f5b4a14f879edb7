// Written text to spoken words through the stored grammars of the text
// normalisation library, for seven languages.
//
//     NemoTextNormalizer::normalize("It costs $5", NemoTextNormalizer::Language::english);
//
// Never fails: when the library gives nothing the input comes back unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velora {

class NemoTextNormalizer {
public:
    NemoTextNormalizer() = delete;

    enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

    // "en", "zh", "ja", "fr", "es", "de", "hi".
    static std::string rawValue(Language language);
    // The language of a two-letter value exactly as rawValue writes it; none otherwise.
    static std::optional<Language> fromRawValue(std::string_view value);

    // The grammar normalisation of the text, or the text itself when the
    // library returns nothing (invalid UTF-8, or a NUL inside the text).
    static std::string normalize(std::string_view text, Language language);
    static bool isAvailable() noexcept { return true; }
};

}  // namespace velora
