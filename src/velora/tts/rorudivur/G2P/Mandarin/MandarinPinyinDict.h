// The pinyin readings of Han characters and phrases, read from
// "pinyin_single.bin" (code point → readings) and "pinyin_phrases.bin"
// (phrase → one reading per character). Immutable once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace velora {

class MandarinPinyinDict {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Kind { truncated };
        // "Mandarin G2P dict <part> is truncated"
        static LoadError truncated(std::string part);

        Kind kind() const noexcept { return Kind::truncated; }
        const std::string& part() const noexcept { return part_; }
        const char* errorDescription() const noexcept { return what(); }

    private:
        explicit LoadError(std::string part);
        std::string part_;
    };

    using Readings = std::vector<std::string>;

    // Throw LoadError on any structural fault; an empty file gives an empty map.
    static std::unordered_map<std::uint32_t, Readings> parseSingles(std::span<const std::byte> data);
    static std::unordered_map<std::string, Readings> parsePhrases(std::span<const std::byte> data);

    MandarinPinyinDict(std::unordered_map<std::string, Readings> phrases,
                       std::unordered_map<std::uint32_t, Readings> singles);

    // Reads and parses the singles file, then the phrases file; read errors
    // and LoadError pass unchanged.
    static MandarinPinyinDict load(const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile);

    const std::unordered_map<std::string, Readings>& phrases() const noexcept { return phrases_; }
    // The first reading is the default; two or more mark a polyphone.
    const std::unordered_map<std::uint32_t, Readings>& singles() const noexcept { return singles_; }
    // The most characters (grapheme clusters) in a phrase key, at least 1.
    std::size_t maxPhraseCharCount() const noexcept { return maxPhraseCharCount_; }

private:
    std::unordered_map<std::string, Readings> phrases_;
    std::unordered_map<std::uint32_t, Readings> singles_;
    std::size_t maxPhraseCharCount_ = 1;
};

}  // namespace velora
