// Turns the token ids a transducer emits back into text, from a vocabulary
// file: a JSON object whose member names are decimal token ids and whose
// values are SentencePiece-style pieces, the word mark U+2581 standing for the
// space before a word. Decoding only; there is no text-to-id direction.
//
//   velora::Tokenizer tokenizer(folder / "vocab.json");
//   tokenizer.decode({5, 0, 6});   // "hello  world" for "▁hello", "▁", "▁world"
//
// Immutable once made: any number of threads may share one.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

// A vocabulary file that is valid JSON but cannot be a vocabulary.
class TokenizerError : public std::exception {
public:
    enum class Kind { notAnObject, nonStringPiece };

    TokenizerError(Kind kind, const std::filesystem::path& file, std::string_view key = {});
    Kind kind() const noexcept { return kind_; }
    // e.g. `Vocabulary file "/m/vocab.json" holds a non-string piece for key "7"`.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Kind kind_;
    std::string text_;
};

class Tokenizer {
public:
    // Reads the file. A read failure throws platform::FileError; text that is
    // not a JSON object or array (a bare number included) the JSON reader's
    // error; an array, or a member value that is not a string, TokenizerError. Member names that are not integers
    // (an optional sign, ASCII digits, within the signed 64-bit range) stay in
    // vocab() only; when two names give the same id, one of them wins.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the ids joined (ids without a piece skipped), every word
    // mark made a space, and spaces, tabs and other Unicode space separators
    // trimmed from both ends; line breaks and inner runs of spaces stay.
    std::string decode(const std::vector<std::int64_t>& ids) const;
    // The piece of an id exactly as in the file (word marks included), or none.
    std::optional<std::string> piece(std::int64_t forId) const;
    std::optional<std::string> rawToken(std::int64_t forId) const { return piece(forId); }
    // Token id to piece.
    const std::unordered_map<std::int64_t, std::string>& vocabulary() const noexcept { return idToToken_; }
    // The file's members exactly as read: name to piece.
    const std::map<std::string, std::string>& vocab() const noexcept { return vocab_; }

    // The id a member name stands for, or none (see the constructor).
    static std::optional<std::int64_t> tokenId(std::string_view key) noexcept;

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
    // Each piece with its word marks already made spaces: decoding joins and trims.
    std::unordered_map<std::int64_t, std::string> idToText_;
};

}  // namespace velora
