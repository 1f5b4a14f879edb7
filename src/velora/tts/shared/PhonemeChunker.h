// Cuts a long phoneme string into pieces that fit a synthesis model's input
// limit, preferring to cut after white space or a punctuation mark and
// cutting hard only when a whole window holds neither.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora::PhonemeChunker {

// One-character UTF-8 strings; lookups by string_view allocate nothing.
using BoundaryPunctuation = std::set<std::string, std::less<>>;

// , . ; : ! ? … (U+2026) — (U+2014), the set every engine passes.
const BoundaryPunctuation& defaultBoundaryPunctuation();

// The pieces of `text` in order. A unit is a user-perceived character, or a
// Unicode scalar when `countsUnicodeScalars`; every piece is non-empty, has
// no white space at either end and at most `maxLength` units. A piece cut at
// a mark keeps the mark. Throws std::invalid_argument when `maxLength` < 1.
std::vector<std::string> chunk(std::string_view text, int maxLength, const BoundaryPunctuation& boundaryPunctuation,
                               bool countsUnicodeScalars);

}  // namespace velora::PhonemeChunker
