// Japanese text to the Kokoro phoneme string: half-width folding, number
// reading, tokenising, merging word runs that the word list knows as one
// word, kana-by-kana mapping with the context rules (small kana, っ, ー, ん,
// iteration marks), spacing around punctuation and a final tidy-up.
// Pure functions over fixed tables.
//
//   auto phonemes = JapaneseCutlet::phonemize("今日は晴れ。", tokenizer, knownWords);  // "kʲoː βa haɾe."
#pragma once

#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velora::JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira;  // the reading in hiragana
    std::int64_t charType = 0;

    bool operator==(const Word&) const = default;
};

struct Token {
    std::string surface;  // the phonemes of one word
    bool space = false;   // a space follows

    bool operator==(const Token&) const = default;
};

// The word list, with the length in bytes of its longest word: no stretch
// of text longer than that can be one of its words.
class WordSet {
public:
    WordSet() = default;
    WordSet(std::initializer_list<std::string> words) {
        for (const auto& word : words) insert(word);
    }

    void insert(std::string word) {
        longest_ = std::max(longest_, word.size());
        words_.insert(std::move(word));
    }
    bool contains(const std::string& word) const { return words_.count(word) > 0; }
    std::size_t longest() const noexcept { return longest_; }
    auto begin() const { return words_.begin(); }
    auto end() const { return words_.end(); }

    bool operator==(const WordSet& other) const { return words_ == other.words_; }

private:
    std::unordered_set<std::string> words_;
    std::size_t longest_ = 0;
};
using Table = std::map<std::string, std::string, std::less<>>;

// One hiragana (optionally followed by a small kana) or one punctuation mark to phonemes; 189 entries.
const Table& kanaTable();
// ゃ ゅ ょ ぁ ぃ ぅ ぇ ぉ.
const std::set<std::string, std::less<>>& sutegana();
// 〃 々 ゝ ゞ ヽ.
const std::set<std::string, std::less<>>& odoriji();
// The small katakana U+31F0...U+31FF to ordinary katakana.
const Table& katakanaPhoneticExtensions();

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& words);

// Half-width katakana runs composed (NFKC) to full width; a full-width tilde
// before a decimal digit becomes a wave dash. Everything else is kept.
std::string foldingHalfWidthForms(std::string_view text);
// Wave dashes before digits read から, phonetic extensions widened, NFKC, kanji
// numerals before a counter taken as digits (六本 as 6本), and every ASCII digit
// run replaced by a space and its reading, joined to the counter after it
// (ろっぽん; days and ages in their native forms: ついたち after a month, はつか, はたち;
// the first number of a range of days too, 五から七日 いつかから なのか).
std::string normalize(std::string_view text);
// Katakana U+30A1...U+30F6 to hiragana; everything else unchanged.
std::string katakanaToHiragana(std::string_view text);
// One character made of one scalar whose numeric type is decimal.
bool isDecimalDigit(std::string_view character);
// The voiced form of か...ほ; none for any other character.
std::optional<std::string> addDakuten(std::string_view character);
// The phonemes of `current` in its context within one word.
std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next);
// The phonemes of one word; empty for words that are dropped.
std::string romajiWord(const Word& word);
// Known runs merged, then one token per word with the punctuation spacing.
std::vector<Token> romajiTokens(const std::vector<Word>& words, const WordSet& dictionaryWords);
// Spaces next to ʔ removed where they would split a word.
std::string removingSpacesAroundGlottalStop(std::string_view text);

}  // namespace velora::JapaneseCutlet
