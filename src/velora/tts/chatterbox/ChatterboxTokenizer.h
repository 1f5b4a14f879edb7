// The multilingual Chatterbox engine's text front end: a grapheme-level BPE
// tokenizer read from a tokenizer JSON file ("model.vocab", "model.merges",
// "added_tokens"), and the punctuation clean-up applied before it.
//
//   const ChatterboxTokenizer tokenizer(folder / "tokenizer.json");
//   tokenizer.validate(embeddingRows);
//   auto ids = tokenizer.encode(ChatterboxTokenizer::puncNorm(text), "en");
//   // [id of "[en]", ids of the first word, id of "[SPACE]", ...]
//
// Immutable once built, so one tokenizer serves any number of threads.
#pragma once

#include "platform/text/RegularExpression.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velora {

class ChatterboxTokenizer {
public:
    struct AddedToken {
        std::string content;
        std::int64_t id = 0;
        // User-perceived characters of `content`.
        std::size_t characters = 0;
        bool ascii = false;
    };

    // Reads the tokenizer file. A missing or unreadable file throws
    // platform::FileError, text that is not JSON nlohmann::json::parse_error;
    // a file of the wrong structure ChatterboxError::malformedAsset.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Throws ChatterboxError::malformedAsset when a vocabulary id, an added
    // token's id or the unknown-symbol id lies outside 0 ..< embeddingRows.
    void validate(std::int64_t embeddingRows) const;

    // The token ids of `text` in the language `languageId` ("en", "FR"...):
    // the language tag first, then the ids of the words with "[SPACE]"
    // between them. Never fails; symbols outside the vocabulary become unkId().
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // The text to speak with its punctuation made regular: first letter
    // capitalised, white space collapsed, dots, colons, dashes and quotes
    // simplified and a sentence end added. Empty text gives a stock sentence.
    static std::string puncNorm(std::string_view text);

    std::int64_t unkId() const noexcept { return unkId_; }
    // Longest content first; equal lengths in file order.
    const std::vector<AddedToken>& addedTokens() const noexcept { return addedTokens_; }

private:
    struct Segment {
        bool added = false;
        std::int64_t id = 0;
        std::string text;
    };

    std::vector<Segment> splitAddedTokens(std::string_view text) const;
    void appendBpe(std::string_view word, std::vector<std::int64_t>& ids) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    // The vocabulary in key order, so validation always reports the same entry.
    std::vector<std::pair<std::string, std::int64_t>> vocabInKeyOrder_;
    std::vector<AddedToken> addedTokens_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::int64_t unkId_ = 1;
    platform::text::RegularExpression splitRegex_;
};

}  // namespace velora
