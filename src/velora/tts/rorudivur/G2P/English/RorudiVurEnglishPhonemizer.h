// English text to the Kokoro phoneme string: words and marks are split,
// each word goes through the user lexicon, letter-name overrides, the
// lexicon, initialisms, possessives and hyphenated compounds, and only what
// none of them resolves is handed to the caller's G2P fallback. Marks the
// vocabulary knows are glued to the previous word; others are dropped.
//
//   RorudiVurEnglishPhonemizer phonemizer{words, caseSensitive, {}, {",", "!"}};
//   auto phonemes = phonemizer.phonemize("Hello, world!", [](const std::string& key) {
//       return G2PModel::shared().phonemize(key);
//   });
#pragma once

#include "velora/shared/AppLogger.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velora {

class RorudiVurEnglishPhonemizer {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;
    // One word's key to its phoneme tokens; none (or an empty list) when it
    // has none. May throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    RorudiVurEnglishPhonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::unordered_set<std::string> allowedPunctuation);

    // Throws RorudiVurError::inputProcessingFailed for blank text or text that
    // gives no phonemes, and the fallback's error unchanged.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    // Smart apostrophes (U+2019, U+2018, U+02BC) folded to "'".
    static std::string normalizeApostrophes(std::string_view text);
    // Words (letters, numbers, "-" and inner apostrophes) and one-character marks.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased, keeping only letters, marks, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);

    const WordMap& wordToPhonemes() const noexcept { return wordToPhonemes_; }
    const WordMap& caseSensitiveWordToPhonemes() const noexcept { return caseSensitiveWordToPhonemes_; }
    const std::unordered_map<std::string, std::string>& customLexicon() const noexcept { return customLexicon_; }
    const std::unordered_set<std::string>& allowedPunctuation() const noexcept { return allowedPunctuation_; }

private:
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(const std::string& word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
    std::optional<std::string> customEntry(const std::string& word, const std::string& key) const;
    std::optional<std::string> askFallback(const std::string& key, const Fallback& fallback) const;
    std::size_t stemsNoEntryCanMatch(const std::string& stem, const Fallback& fallback) const;

    static const AppLogger& logger();

    WordMap wordToPhonemes_;
    WordMap caseSensitiveWordToPhonemes_;
    std::unordered_map<std::string, std::string> customLexicon_;
    std::unordered_set<std::string> allowedPunctuation_;
    std::size_t longestEntryBytes_ = 0;  // of any word a lookup can match
};

}  // namespace velora
