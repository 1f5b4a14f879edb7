/*
 * Maps each word class to its fixed text through one switch; the views point at string literals,
 * so they stay valid for the whole run and callers own nothing.
 */
#include "platform/nl/LexicalClass.h"

namespace platform::nl {

std::string_view lexicalClassName(LexicalClass lexicalClass) {
    // Without a default case, a compiler that checks switches over enums can warn when a new class
    // has no name here.
    switch (lexicalClass) {
        case LexicalClass::noun: return "noun";
        case LexicalClass::verb: return "verb";
        case LexicalClass::adjective: return "adjective";
        case LexicalClass::adverb: return "adverb";
        case LexicalClass::pronoun: return "pronoun";
        case LexicalClass::determiner: return "determiner";
        case LexicalClass::particle: return "particle";
        case LexicalClass::preposition: return "preposition";
        case LexicalClass::number: return "number";
        case LexicalClass::conjunction: return "conjunction";
        case LexicalClass::interjection: return "interjection";
        case LexicalClass::classifier: return "classifier";
        case LexicalClass::idiom: return "idiom";
        case LexicalClass::otherWord: return "otherWord";
        case LexicalClass::sentenceTerminator: return "sentenceTerminator";
        case LexicalClass::openQuote: return "openQuote";
        case LexicalClass::closeQuote: return "closeQuote";
        case LexicalClass::openParenthesis: return "openParenthesis";
        case LexicalClass::closeParenthesis: return "closeParenthesis";
        case LexicalClass::dash: return "dash";
        case LexicalClass::otherPunctuation: return "otherPunctuation";
    }
    // Reached only by a value that matches no enumerator, such as one cast from the integer 99;
    // without it the function would end with no return value.
    return "unknown";
}

}  // namespace platform::nl
