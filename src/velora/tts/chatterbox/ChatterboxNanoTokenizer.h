// The Chatterbox nano engine's text front end: a byte-level BPE tokenizer in
// the GPT-2 manner read from "vocab.json", "merges.txt" and
// "added_tokens.json", and the punctuation clean-up applied before it.
//
//   const ChatterboxNanoTokenizer tokenizer(dir / "vocab.json", dir / "merges.txt", dir / "added_tokens.json");
//   tokenizer.validate(textEmbeddingRows);
//   auto ids = tokenizer.encode(ChatterboxNanoTokenizer::puncNorm(text));
//
// Immutable once built, so one tokenizer serves any number of threads.
#pragma once

#include "platform/text/RegularExpression.h"
#include "velora/tts/chatterbox/ByteLevelBpe.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velora {

class ChatterboxNanoTokenizer {
public:
    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
        // User-perceived characters of `content`.
        std::size_t characters = 0;
        bool ascii = false;
    };

    // Reads the three files. File errors (platform::FileError) and JSON syntax
    // errors pass through; a vocabulary or added-token file that is not an
    // object of integer ids is ChatterboxError::malformedAsset naming the file
    // ("vocab.json: not an object", "added_tokens.json: non-integer id for '<x>'").
    // merges.txt may end its lines with CR LF: one CR before each LF is
    // dropped, or no merge would ever match.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);

    // Throws ChatterboxError::malformedAsset ("vocab id <id> for '<token>'
    // outside 0..<rows", then the same for "added-token") for the first id
    // outside 0 ..< embeddingRows, vocabulary entries in key order first.
    void validate(std::int64_t embeddingRows) const;

    // The text's token ids, the text used as it is (no case change, no
    // normalisation). Symbols outside the vocabulary are dropped. Never fails.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // The text with its first letter capitalised, white space collapsed,
    // ellipses, colons, dashes and curly quotes simplified and a sentence end
    // added. The empty text gives a stock sentence; white space alone gives "".
    static std::string puncNorm(std::string_view text);

    // Longest content first; equal lengths in file order.
    const std::vector<AddedToken>& addedTokens() const noexcept { return addedTokens_; }
    const ByteLevelBpe::MergeRanks& mergeRanks() const noexcept { return mergeRank_; }

private:
    struct Segment {
        bool added = false;
        std::int64_t id = 0;
        std::string text;
    };

    std::vector<Segment> splitAddedTokens(std::string_view text) const;
    void appendPiece(std::string_view piece, std::vector<std::int64_t>& ids) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::int64_t>> vocabInKeyOrder_;
    std::vector<AddedToken> addedTokens_;
    ByteLevelBpe::MergeRanks mergeRank_;
    platform::text::RegularExpression splitRegex_;
};

}  // namespace velora
