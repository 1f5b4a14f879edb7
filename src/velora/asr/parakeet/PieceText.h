// What the long-audio path needs to know about the text of vocabulary pieces:
// where words begin, which characters are punctuation, symbols or spacing,
// and letter case. Pieces are UTF-8; characters are Unicode scalars.
#pragma once

#include "velora/asr/RecognizerText.h"

#include <string>
#include <string_view>

namespace velora::PieceText {

// The word mark U+2581 that opens a word-initial piece.
inline constexpr std::string_view wordMark = RecognizerText::wordMark;

// Whether the piece opens a word: it begins with the word mark or a space.
bool beginsWord(std::string_view piece);
// The piece without its leading word mark or space (unchanged otherwise).
std::string_view withoutWordStart(std::string_view piece);

// Unicode general category P (punctuation) or S (symbol).
bool isPunctuationOrSymbol(char32_t scalar);
// Unicode general category P.
bool isPunctuation(char32_t scalar);
// Unicode general category Zs, or the tab.
bool isHorizontalSpace(char32_t scalar);
// Unicode general category L.
bool isLetter(char32_t scalar);

// A non-empty text made only of punctuation and symbols.
bool isOnlyPunctuationOrSymbols(std::string_view text);
// Whether some character is neither punctuation nor a symbol.
bool hasWordCharacter(std::string_view text);

// Full lower-case form, independent of the user's locale.
std::string lowercased(std::string_view text);

}  // namespace velora::PieceText
