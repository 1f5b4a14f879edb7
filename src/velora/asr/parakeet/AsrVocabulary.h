// Reads a Parakeet vocabulary file into the map from token id to token piece.
// Two JSON layouts are accepted: an array of strings (position = id) and an
// object of strings keyed by decimal ids. Pieces are kept exactly as written.
//
//   auto vocabulary = velora::AsrVocabulary::parse(folder / "parakeet_vocab.json");
//   vocabulary.at(0);  // e.g. "<unk>"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velora::AsrVocabulary {

using Map = std::unordered_map<int, std::string>;

// Reads and parses the whole file on every call. Throws AsrModelsError:
// modelNotFound (the file name and path) when nothing is at `file`;
// loadingFailed "Vocabulary parsing failed: <file>" when it cannot be read or
// is not JSON with an array or object at the top; loadingFailed "Vocabulary
// file has unexpected format: <file>" for an array or object holding anything
// but strings.
// Object entries whose key is not an id are skipped. Logs through
// AsrModels::logger().
Map parse(const std::filesystem::path& file);

// The id an object key names: an optional single "+" or "-", then one or more
// ASCII digits (leading zeros allowed) and nothing else. None when the key
// breaks that grammar or the value lies outside the range of token ids (int).
std::optional<int> tokenId(std::string_view key) noexcept;

}  // namespace velora::AsrVocabulary
