// Splits Japanese text into words the way MeCab does: a lattice of every
// dictionary word and unknown-word candidate that can start at each
// character, word costs plus connection costs, and the cheapest path
// (Viterbi). Each word carries its pronunciation and reading from the
// dictionary's feature string and the category of its first character.
// Beside the words it returns, a call holds memory for the stretch of text
// whose cheapest path is still open, not for the whole text.
//
//   JapaneseTokenizer tokenizer(std::make_shared<JapaneseMecabDictionary>(folder));
//   for (const auto& word : tokenizer.tokenize("今日は晴れ")) use(word.surface, word.pron);
#pragma once

#include "velora/tts/rorudivur/G2P/Japanese/JapaneseMecabDictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;  // valid UTF-8 (invalid bytes read as U+FFFD)
        std::string pron;     // feature field 2; empty for unknown words
        std::string kana;     // feature field 3; empty for unknown words
        std::int64_t charType = 0;  // default category of the first character
        bool isUnknown = false;

        bool operator==(const Word&) const = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    const JapaneseMecabDictionary& dictionary() const noexcept { return *dictionary_; }

    // The words of the cheapest path, in text order; empty for an empty or
    // all-whitespace text and for one whose end no path reaches. Never fails.
    std::vector<Word> tokenize(std::string_view text) const;
    // The same; `latticeNodes` receives how many nodes the lattice held
    // (the beginning node included), a measure of the work done.
    std::vector<Word> tokenize(std::string_view text, std::size_t& latticeNodes) const;

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace velora
