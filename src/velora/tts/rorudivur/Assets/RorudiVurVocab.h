// The Kokoro phoneme vocabulary ("vocab.json"): phoneme character to token id.
// Encoding looks every Unicode scalar up on its own and frames the ids with
// the boundary token 0.
//
//   auto vocab = velora::RorudiVurVocab::load(folder / "vocab.json");
//   vocab.encode("ˈab");  // {0, 3, 1, 2, 0}
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class RorudiVurVocab {
public:
    // Phoneme character (one grapheme cluster, UTF-8) to token id.
    using Map = std::unordered_map<std::string, std::int32_t>;

    // Wraps a ready map; no checks. Only keys of exactly one Unicode scalar are
    // ever matched by encode().
    explicit RorudiVurVocab(Map map);

    const Map& map() const noexcept { return map_; }

    // Reads a "vocab.json". Members whose name is one character and whose value
    // is an integer that fits 32 bits count; every other member is ignored.
    // Throws RorudiVurError (vocabMissing, vocabParseFailed), the file system's
    // error, or the JSON reader's error as it comes.
    static RorudiVurVocab load(const std::filesystem::path& file);

    // The number of Unicode scalars (an invalid UTF-8 byte counts as one).
    static std::size_t phonemeLength(std::string_view phonemes) noexcept;

    // 0, the id of every scalar found in the map (others are dropped), 0.
    // Throws RorudiVurError::phonemeSequenceTooLong over 510 scalars.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

private:
    // Ids of single-scalar keys: a direct table for the scalars below
    // directLimit (ASCII and IPA), a hash map for the rest.
    static constexpr char32_t directLimit = 0x800;
    static constexpr std::int64_t absent = INT64_MIN;

    bool lookup(char32_t scalar, std::int32_t& id) const;

    Map map_;
    std::vector<std::int64_t> direct_;
    std::unordered_map<char32_t, std::int32_t> others_;
};

}  // namespace velora
