// A word unigram/bigram back-off language model read from an ARPA text file,
// for scoring completed words in CTC beam search. Higher orders are read
// past; all values are natural logarithms.
//
//   auto lm = velora::ARPALanguageModel::load("words.arpa");
//   float score = lm.score("world", std::string("hello"));
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace velora {

class ARPAError : public std::exception {
public:
    enum class Kind { cannotOpen };

    static ARPAError cannotOpen(const std::filesystem::path& path) {
        return ARPAError(Kind::cannotOpen, "Cannot open ARPA file: " + path.string());
    }
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    ARPAError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;  // previous word → word

    // Streams the file in 64 KiB chunks. Throws ARPAError(cannotOpen); a
    // malformed data line is skipped with a warning, a line that is not
    // UTF-8 ends the reading with what was read before it.
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The bigram's probability when known, else the previous word's back-off
    // plus the word's unigram probability (unkLogProb for an unknown word).
    float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace velora
