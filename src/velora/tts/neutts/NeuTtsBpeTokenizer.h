// The NeuTTS language model's text tokenizer: byte-level BPE (the byte
// alphabet and merge procedure of the Chatterbox nano tokenizer) read from
// one tokenizer.json, with the word-splitting pattern its pre_tokenizer names.
//
//   const NeuTtsBpeTokenizer tokenizer(repoDir / "tokenizer.json");
//   auto ids = tokenizer.encode("Hi. Bye.");
//
// Immutable once built, so one tokenizer serves any number of threads.
#pragma once

#include "platform/text/RegularExpression.h"
#include "velora/tts/chatterbox/ByteLevelBpe.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class NeuTtsBpeTokenizer {
public:
    // "Malformed tokenizer.json: <detail>".
    class TokenizerError : public std::exception {
    public:
        // detail: "root is not an object", "missing model.vocab" or "missing model.merges".
        static TokenizerError malformedTokenizerJson(std::string detail);

        const std::string& detail() const noexcept { return detail_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        explicit TokenizerError(std::string detail);
        std::string detail_;
        std::string description_;
    };

    // The pattern used when the file names none.
    static constexpr std::string_view defaultSplitPattern =
        "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
        "\\s+(?!\\S)|\\s+";
    // GPT-2's pattern, which many tokenizer files name.
    static constexpr std::string_view gpt2SplitPattern =
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

    // Reads the file. File errors, JSON syntax errors and a pattern from the
    // file that does not compile pass through; a root that is not an object,
    // or a model without an object "vocab" or an array "merges", is
    // TokenizerError. Everything else odd (non-integer ids, merge entries that
    // are neither "a b" nor ["a", "b"], added tokens without text content or
    // integer id) is skipped.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // The text's ids: no added-token splitting, normalisation or case
    // folding; symbols outside the vocabulary are dropped. Never fails.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // The id of a special token: the added tokens first, then the vocabulary.
    std::optional<std::int64_t> specialTokenId(const std::string& token) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const noexcept { return addedTokens_; }
    const ByteLevelBpe::MergeRanks& mergeRanks() const noexcept { return mergeRank_; }
    // The word-splitting pattern in use.
    const std::string& splitPattern() const noexcept { return splitRegex_.pattern(); }

private:
    struct Contents {
        std::unordered_map<std::string, std::int64_t> vocab;
        std::unordered_map<std::string, std::int64_t> addedTokens;
        ByteLevelBpe::MergeRanks mergeRank;
        std::string pattern;
    };
    static Contents read(const std::filesystem::path& tokenizerJsonURL);
    explicit NeuTtsBpeTokenizer(Contents contents);

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    ByteLevelBpe::MergeRanks mergeRank_;
    platform::text::RegularExpression splitRegex_;
    // The pattern is one WindowedMatches is exact for.
    bool splitsInWindows_ = false;
};

}  // namespace velora
