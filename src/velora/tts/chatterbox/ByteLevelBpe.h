// The byte-level BPE pieces shared by the Chatterbox nano and NeuTTS
// tokenizers: GPT-2's table of one printable character per byte value, the
// mapping of a word's UTF-8 bytes onto it, and the merge procedure shared by
// every BPE tokenizer here (lowest rank first, the leftmost pair on equal
// ranks, until no adjacent pair has a rank).
//
//   velora::ByteLevelBpe::mergeBytes(" world", ranks, [&](std::string_view symbol) { use(symbol); });
//   // "Ġworld" or "Ġw", "orld", ... as the ranks say
//
// A merge holds at most about 24 bytes per byte of the word whatever its
// length, so one endless word costs a bounded multiple of itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora::ByteLevelBpe {

// Merge ranks keyed by left symbol, one space, right symbol.
using MergeRanks = std::unordered_map<std::string, std::int64_t>;

// Entry b is the UTF-8 text of the one character standing for byte b: bytes
// 33–126, 161–172 and 174–255 stand for the scalar of the same number, the
// other 68 for U+0100, U+0101, ... in increasing byte order.
const std::array<std::string, 256>& bytesToUnicode();

// The characters standing for the bytes of `piece`, joined.
std::string mappedBytes(std::string_view piece);
// The same, one symbol per byte.
std::vector<std::string> mapBytes(std::string_view piece);

// Merges the symbols of `word`, one per UTF-8 scalar to begin with (a new
// symbol starts at every byte that is not a continuation byte), until no
// adjacent pair has a rank, and hands each resulting symbol to `symbol` in
// order.
void mergeScalars(std::string_view word, const MergeRanks& ranks,
                  const std::function<void(std::string_view)>& symbol);

// The same for the characters standing for the bytes of `piece` (as
// mergeScalars(mappedBytes(piece), ...) without the mapped copy).
void mergeBytes(std::string_view piece, const MergeRanks& ranks,
                const std::function<void(std::string_view)>& symbol);

// Merges `symbols` in place until no adjacent pair has a rank. Symbols are
// never empty (an empty one joins the next).
void merge(std::vector<std::string>& symbols, const MergeRanks& ranks);

}  // namespace velora::ByteLevelBpe
