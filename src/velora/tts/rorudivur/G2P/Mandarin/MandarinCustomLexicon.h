// User-supplied Mandarin pronunciations that take precedence over the pinyin
// dictionary, the segmenter and the polyphone model. One word per line:
//
//     # names
//     你好 ni3 hao3
//     行 @ㄏㄤ2
//
// A token is a pinyin syllable with a tone digit, or (after "@") output
// symbols written directly. Validated completely when built; every fault is
// a RorudiVurError of kind inputProcessingFailed. Immutable once built.
#pragma once

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class MandarinCustomLexicon {
public:
    class Token {
    public:
        enum class Kind { syllable, bopomofo };

        static Token syllable(MandarinPinyinNormalizer::Syllable syllable);
        // Output symbols copied to the phoneme string as they stand.
        static Token bopomofo(std::string symbols);

        Kind kind() const noexcept { return kind_; }
        // The syllable of a `syllable` token (a default syllable otherwise).
        const MandarinPinyinNormalizer::Syllable& pinyin() const noexcept { return syllable_; }
        // The symbols of a `bopomofo` token (empty otherwise).
        const std::string& symbols() const noexcept { return symbols_; }

        bool operator==(const Token&) const = default;

    private:
        Token() = default;
        Kind kind_ = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable_;
        std::string symbols_;
    };

    struct Match {
        std::size_t length = 0;  // characters matched
        std::vector<Token> tokens;
    };

    using Entries = std::map<std::string, std::vector<Token>>;
    using TokenTexts = std::map<std::string, std::vector<std::string>>;

    // The lexicon with no entries.
    static const MandarinCustomLexicon& empty();

    // Reads, decodes (UTF-8) and parses the file; read errors pass unchanged.
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    static MandarinCustomLexicon parse(std::string_view text);

    MandarinCustomLexicon() = default;
    // Validates every token text; throws RorudiVurError (inputProcessingFailed).
    explicit MandarinCustomLexicon(const TokenTexts& entries);
    explicit MandarinCustomLexicon(Entries entries);

    const Entries& entries() const noexcept { return entries_; }
    // The most characters (grapheme clusters) in a word; 0 when there are none.
    std::size_t maxKeyCharCount() const noexcept { return maxKeyCharCount_; }
    std::size_t count() const noexcept { return entries_.size(); }
    bool isEmpty() const noexcept { return entries_.empty(); }

    // The longest word starting at `characters[from]`.
    std::optional<Match> longestMatch(const std::vector<std::string>& characters, std::size_t from) const;
    // Both lexicons' entries; where both hold a word, `other` wins.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    bool operator==(const MandarinCustomLexicon&) const = default;

private:
    Entries entries_;
    std::size_t maxKeyCharCount_ = 0;
};

}  // namespace velora
