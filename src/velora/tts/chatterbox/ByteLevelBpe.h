// The byte-level BPE pieces shared by the Chatterbox nano and NeuTTS
// tokenizers: GPT-2's table of one printable character per byte value, the
// mapping of a word's UTF-8 bytes onto it, and the merge procedure shared by
// every BPE tokenizer here (lowest rank first, the leftmost pair on equal
// ranks, until no adjacent pair has a rank).
//
//   auto symbols = velora::ByteLevelBpe::mapBytes(" world");   // "Ġ", "w", ...
//   velora::ByteLevelBpe::merge(symbols, ranks);
#pragma once

#include <array>
#include <cstdint>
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

// One symbol per byte of `piece`.
std::vector<std::string> mapBytes(std::string_view piece);

// Merges `symbols` in place until no adjacent pair has a rank.
void merge(std::vector<std::string>& symbols, const MergeRanks& ranks);

}  // namespace velora::ByteLevelBpe
