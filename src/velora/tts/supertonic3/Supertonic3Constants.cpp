/*
 * Linear lookups over the small language lists, and the chunk length chosen from them.
 */
#include "velora/tts/supertonic3/Supertonic3Constants.h"

#include <algorithm>

namespace velora::Supertonic3Constants {

bool isAvailableLanguage(std::string_view code) noexcept {
    return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

bool isCJKLanguage(std::string_view code) noexcept {
    return std::find(cjkLanguages.begin(), cjkLanguages.end(), code) != cjkLanguages.end();
}

// Does not check that the language is available: an unknown code simply gets the Latin limit.
int maxChunkLength(std::string_view language) noexcept {
    return isCJKLanguage(language) ? maxChunkLengthCJK : maxChunkLengthLatin;
}

}  // namespace velora::Supertonic3Constants
