// The LuxTTS token table ("tokens.txt": one "<token>\t<id>" per line) and the
// encoding of phoneme strings into the text encoder's token ids.
//
//   LuxTtsTokenizer tokenizer(repo / "tokens.txt");
//   std::vector<std::int64_t> ids = tokenizer.tokenIds(std::string_view("h@loU"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class LuxTtsTokenizer {
public:
    // Reads the table. Throws LuxTtsError::tokenizerFailed for an unreadable or
    // non-UTF-8 file, a malformed line (no tab, nothing or no decimal integer
    // after the first tab, an id beyond 64 bits), a duplicate token or a table
    // without the pad token "_". The first bad line ends the reading.
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);

    // One id per Unicode scalar found in the table, in order. Unknown scalars
    // are dropped and named once in a single warning.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the tokens found in the table, in order; others dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::map<std::string, std::int64_t>& tokenToId() const noexcept { return tokenToId_; }
    std::int64_t padId() const noexcept { return padId_; }
    std::size_t vocabSize() const noexcept { return tokenToId_.size(); }

private:
    std::map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace velora
