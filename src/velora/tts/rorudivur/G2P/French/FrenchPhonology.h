// French text to Kokoro phoneme strings, as pure functions over fixed word
// tables: tokenisation, elision of clitics (l', qu' ...), spelled acronyms,
// fixed phrases, stress by word class and position before a pause,
// hyphenated forms with inverted clitics, liaison, and the mapping of generic
// IPA (citation forms, fallback answers) to the Kokoro vocabulary's notation.
//
//   auto phones = FrenchPhonology::phonemize("les amis", isEntry, lookup);  // "lez amˈi"
#pragma once

#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {

class FrenchPhonology {
public:
    FrenchPhonology() = delete;

    struct Token {
        std::string text;
        bool isWord = false;
        bool spaceBefore = false;  // whitespace stood between this token and the previous one
        bool operator==(const Token&) const = default;
    };

    enum class Stress { primary, secondary, none };

    // What a lookup finds: a lexicon entry (already in Kokoro notation) or
    // generic IPA (a citation form or a fallback answer) still to be mapped.
    struct Pronunciation {
        enum class Kind { entry, ipa };
        Kind kind = Kind::entry;
        std::string phonemes;
        bool hAspire = false;  // only for entries

        static Pronunciation entry(std::string phonemes, bool hAspire) { return {Kind::entry, std::move(phonemes), hAspire}; }
        static Pronunciation ipa(std::string phonemes) { return {Kind::ipa, std::move(phonemes), false}; }
        bool operator==(const Pronunciation&) const = default;
    };

    using IsLexiconEntry = std::function<bool(const std::string& word)>;
    using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

    static std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);
    static std::optional<Pronunciation> lookup(const std::string& word, const RorudiVurLexicon& lexicon);
    static std::vector<Token> tokenize(std::string_view text);
    // The phonemes and whether the word is h-aspiré.
    static std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
    static bool isSpelledAcronym(std::string_view word);
    static std::string spell(std::string_view word);
    // The index of the vowel that takes the stress, or -1 without a vowel.
    static long lastVowelIndex(std::u32string_view scalars);
    static std::string addStress(std::string_view phonemes, Stress stress);
    static std::string stripStress(std::string_view phonemes);
    static std::string mapToEspeak(std::string_view phonemes, std::string_view word);
    static bool startsWithVowel(std::string_view phonemes);
    static std::string applyLiaison(std::string_view word, std::string_view phonemes);

private:
    struct Triple {
        bool isWord = false;
        std::string text;
        bool spaceBefore = false;
    };
    // The first capture group of every match; none for a pattern that does not compile.
    static std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);
    static std::string join(const std::vector<Triple>& triples);
};

}  // namespace velora
