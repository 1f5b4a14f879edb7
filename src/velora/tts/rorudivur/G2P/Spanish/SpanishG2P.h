// Castilian Spanish text to Kokoro phoneme strings: rule-based letters to
// phones with a pronunciation lexicon consulted first for stressed words,
// acronyms spelled letter by letter, lenition of b/d/g between sounds, nasal
// place assimilation inside and across words, and Kokoro's single-symbol
// falling diphthongs. Stateless; every function is pure and thread-safe.
//
//   auto phones = SpanishG2P::phonemize("¿Qué tal?", lexicon);  // "¿kˈe tˈal?"
#pragma once

#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {

class SpanishG2P {
public:
    SpanishG2P() = delete;

    // A run of letters (isWord) or one punctuation character.
    struct Token {
        std::string text;
        bool isWord = false;
        bool operator==(const Token&) const = default;
    };

    enum class Stress { primary, secondary, none };
    enum class SegmentKind { consonant, vowel, glide };

    struct Segment {
        std::u32string phone;  // one phone symbol, or empty (a silent h)
        SegmentKind kind = SegmentKind::consonant;
        bool accented = false;  // the letter carried a written accent
    };

    // Indices into the word's segments.
    struct Syllable {
        std::vector<std::size_t> onset;
        std::vector<std::size_t> nucleus;
        std::vector<std::size_t> coda;
    };

    static std::string phonemize(std::string_view text, const RorudiVurLexicon& lexicon);
    static std::string phonemizeWord(std::string_view word, Stress stress);
    static std::string spell(std::string_view word);
    static std::vector<Token> tokenize(std::string_view text);
    static bool isAcronym(std::string_view word);
    static std::string foldForeign(std::string_view word);
    // Letters (one scalar each) to phone segments.
    static std::vector<Segment> segment(std::u32string_view letters);
    // Resolves glides in place, then divides; none when there is no vowel.
    static std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
    static std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                                        const std::vector<Syllable>& syllables);
    // The nucleus phones split where the stress mark goes.
    static std::pair<std::string, std::string> nucleus(const Syllable& syllable,
                                                       const std::vector<Segment>& segments);
    static std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous,
                                       bool firstPhoneOnly);

private:
    static std::string stripStress(std::string_view phones);
    static std::string join(const std::vector<std::pair<bool, std::string>>& parts);
};

}  // namespace velora
