// The character-level BERT tokenizer of the g2pW model: every character is
// one token looked up whole in "vocab.txt" (a token's id is its 0-based line
// number), framed by [CLS] and [SEP] and padded to a fixed length.
//
//   auto tokenizer = MandarinBertTokenizer::load(folder / "vocab.txt");
//   auto encoded = tokenizer.encode({"行", "人"});   // 512 ids, target of 行 at 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {

class MandarinBertTokenizer {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };
        // "BERT vocab is missing required special token '<token>'"
        static LoadError missingSpecialToken(std::string token);
        // "BERT vocab at <path> is empty"
        static LoadError emptyVocab(std::filesystem::path file);

        Kind kind() const noexcept { return kind_; }
        const std::string& token() const noexcept { return token_; }
        const std::filesystem::path& file() const noexcept { return file_; }
        const char* errorDescription() const noexcept { return what(); }

    private:
        LoadError(Kind kind, std::string token, std::filesystem::path file, const std::string& text);
        Kind kind_;
        std::string token_;
        std::filesystem::path file_;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;  // 1 for real tokens, 0 for padding
        std::vector<std::int32_t> tokenTypeIds;   // all 0
        // For each encoded character, the index of its token in inputIds.
        std::vector<std::int64_t> tokenPositionForChar;

        bool operator==(const Encoded&) const = default;
    };

    using Vocab = std::unordered_map<std::string, std::int32_t>;

    static constexpr std::size_t defaultMaxLength = 512;

    // Checks for "[CLS]", "[SEP]", "[PAD]" and "[UNK]" in that order; throws
    // LoadError naming the first one missing.
    explicit MandarinBertTokenizer(Vocab vocab);

    // Reads "vocab.txt": lines at line feeds (a carriage return before one is
    // dropped), the final empty line ignored, a repeated token keeps its later
    // line. Read and decoding errors (platform::FileError) pass unchanged; a
    // file without tokens throws LoadError::emptyVocab.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabFile);

    // [CLS], one id per character (unkId when missing), [SEP], then padding up
    // to maxLength; only the first maxLength − 2 characters are encoded.
    // Throws std::invalid_argument for a maxLength below 2.
    Encoded encode(const std::vector<std::string>& chars, std::size_t maxLength = defaultMaxLength) const;

    const Vocab& vocab() const noexcept { return vocab_; }
    std::int32_t clsId() const noexcept { return clsId_; }
    std::int32_t sepId() const noexcept { return sepId_; }
    std::int32_t padId() const noexcept { return padId_; }
    std::int32_t unkId() const noexcept { return unkId_; }

    bool operator==(const MandarinBertTokenizer&) const = default;

private:
    Vocab vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

}  // namespace velora
