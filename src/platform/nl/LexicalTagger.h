// Word classes of English text without a statistical model: the word units
// of ICU's word break rules, classed by a few fixed rules.
//
//     platform::nl::LexicalTagger tagger("we dash home");
//     tagger.tag(3);   // LexicalClass::verb ("dash" after a subject pronoun)
//     tagger.tag(2);   // std::nullopt (white space)
//
// The rules, in order, for a word unit (letters, digits or ideographs):
// 1. digits (the unit starts with one) and number words ("two", "twenty",
//    "hundred", "million"...) are `number`;
// 2. a closed English word list gives determiners, pronouns, prepositions,
//    conjunctions, particles ("to", "not"), interjections, and auxiliaries
//    and modals as `verb`;
// 3. "plus", "minus" and "times" between two numbers (only white space
//    between them) are `conjunction`;
// 4. "dash", "slash", "hash" and "pipe" right after "to", a modal or a
//    subject pronoun are `verb`;
// 5. every other word is a `noun`.
// Letter case does not matter. Punctuation gets its punctuation class
// (sentence terminators, quotes, parentheses, dashes, other punctuation);
// symbols and undecodable bytes are `otherWord`. Invalid UTF-8 is read as
// replacement characters, so offsets always count the caller's bytes.
#pragma once

#include "platform/nl/LexicalClass.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::nl {

// ICU could not give a word break iterator (its data is missing).
class LexicalTaggerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LexicalTagger {
public:
    // Splits and classes the whole text at once; throws LexicalTaggerError
    // when ICU cannot break words.
    explicit LexicalTagger(std::string text);

    // The class of the unit holding the byte at `utf8Offset`; nothing for
    // white space or an offset at or past the end.
    std::optional<LexicalClass> tag(std::size_t utf8Offset) const;

    const std::string& text() const { return text_; }

private:
    struct Unit {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::optional<LexicalClass> lexicalClass;
    };

    std::string text_;
    std::vector<Unit> units_;
};

}  // namespace platform::nl
