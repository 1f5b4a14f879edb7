// English text to the IPA phoneme string the StyleTTS2 (and Vantil) engines
// read: every word is looked up in the Misaki lexicon first, short capitals
// and the initialisms "AI"/"US" are read as letter names, and only unknown
// words go to the grapheme-to-phoneme model. Punctuation passes through as
// its own token.
//
//   StyleTTS2Phonemizer phonemizer(lexicons.word, lexicons.caseSensitive);
//   phonemizer.phonemize("Hello, world.");   // "həlˈoʊ , wˈɜːld ."
//
// Immutable and cheap to copy (the maps are shared); calls on one phonemizer
// may run from several threads at once.
#pragma once

#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class StyleTTS2Phonemizer {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;
    // Phoneme tokens of one unknown word, nothing, or a throw.
    using G2PFallback = std::function<std::optional<std::vector<std::string>>(std::string_view word)>;

    // No fallback: the process-wide G2PModel::shared().
    StyleTTS2Phonemizer(WordMap wordToPhonemes, WordMap caseSensitiveWordToPhonemes, G2PFallback g2p = nullptr);

    // Tokens joined by single spaces; "" for blank text. A word neither map nor
    // the G2P model can read is passed as written, with a notice or warning;
    // when no token at all could be read, throws
    // StyleTTS2Error::phonemizationFailed quoting the first 40 characters.
    std::string phonemize(std::string_view text) const;
    // The symbol ids of phonemize's result, led by the pad id.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // A eɪ, I aɪ, O oʊ, W aʊ, Y ɔɪ; every other character copied.
    static std::string expandMisakiShorthand(std::string_view text);
    // Words (letters, numbers, ' and -) and every other non-blank character on
    // its own, by user-perceived characters.
    static std::vector<std::string> splitWords(std::string_view text);
    // Lower-cased, keeping letters, marks, decimal digits and "'" only.
    static std::string normalizeKey(std::string_view word);
    // The letter names of every character, from the case-sensitive map; none
    // when a character has no (or an empty) entry.
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

private:
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;

    AppLogger logger_{"StyleTTS2Phonemizer"};
    std::shared_ptr<const WordMap> wordToPhonemes_;
    std::shared_ptr<const WordMap> caseSensitiveWordToPhonemes_;
    G2PFallback g2p_;
};

}  // namespace velora
