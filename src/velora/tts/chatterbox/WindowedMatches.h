// The matches of a word-splitting pattern over a long text, found a window of
// the text at a time, so that no more than one window's matches (and one
// window's copy for the regular-expression engine) are held at once, however
// long the text.
//
//   WindowedMatches::forEach(splitRegex, text, [&](std::string_view piece) { encodeWord(piece); });
//
// Gives exactly the pieces allMatches(text) gives for the patterns it is
// meant for: alternatives of character-class runs, contractions and a
// lookahead of one character, with no look-behind, anchors or word
// boundaries (the GPT-2 and Qwen splitting patterns). A window ends before an
// ASCII byte, so no character and no invalid byte sequence is cut, and a
// match that ends within a few bytes of its window's end is searched again
// in the next window, which starts where the last kept match ended.
#pragma once

#include "platform/text/RegularExpression.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace velora::WindowedMatches {

inline constexpr std::size_t windowBytes = std::size_t{64} << 10;

// Calls `piece` with the text of each match, left to right.
void forEach(const platform::text::RegularExpression& pattern, std::string_view text,
             const std::function<void(std::string_view)>& piece);

}  // namespace velora::WindowedMatches
