// The word classes the lexical tagger gives: parts of speech for word units
// and a few classes of punctuation. White space has no class.
#pragma once

#include <string_view>

namespace platform::nl {

enum class LexicalClass {
    noun,
    verb,
    adjective,
    adverb,
    pronoun,
    determiner,
    particle,
    preposition,
    number,
    conjunction,
    interjection,
    classifier,
    idiom,
    otherWord,
    sentenceTerminator,
    openQuote,
    closeQuote,
    openParenthesis,
    closeParenthesis,
    dash,
    otherPunctuation,
};

// The case's name as written above ("noun", "sentenceTerminator").
std::string_view lexicalClassName(LexicalClass lexicalClass);

}  // namespace platform::nl
