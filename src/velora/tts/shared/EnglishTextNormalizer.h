// English text made ready for the synthesis engines' phonemizers: Roman list
// markers, clock times with a.m./p.m., decades, decimals, ordinals, numbers with
// leading zeros, years and plain numbers become words.
//
//     EnglishTextNormalizer::normalizeForFrontend("Part (iv) starts at 10:07 a.m. sharp");
//     // "Part (four) starts at ten oh seven a m sharp"
//
// Roman enumerators are spelled first; then the English grammar of the text
// normalisation library reads the text, and only when it changes nothing do
// the normaliser's own passes spell the numeric forms. Never fails; safe from
// any number of threads at once.
#pragma once

#include <string>
#include <string_view>

namespace velora {

class EnglishTextNormalizer {
public:
    EnglishTextNormalizer() = delete;

    // The spoken-form text, or the input itself when nothing applies.
    static std::string normalizeForFrontend(std::string_view text);
};

}  // namespace velora
