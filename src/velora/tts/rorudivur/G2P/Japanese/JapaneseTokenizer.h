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

#include <cstddef>
#include <cstdint>
#include <iterator>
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

    // The words of one text. A long text can hold about one word a byte, so
    // each is kept as a small record beside the surfaces (16 bytes plus its
    // surface), and its Word, readings included, is made when it is read.
    // Holds the dictionary it read the readings from.
    class Words {
    public:
        class Iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Word;
            using difference_type = std::ptrdiff_t;
            using reference = Word;
            using pointer = void;

            Iterator() = default;
            Word operator*() const { return (*words_)[index_]; }
            Iterator& operator++() {
                ++index_;
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++index_;
                return before;
            }
            bool operator==(const Iterator& other) const { return index_ == other.index_; }

        private:
            friend class Words;
            Iterator(const Words* words, std::size_t index) : words_(words), index_(index) {}

            const Words* words_ = nullptr;
            std::size_t index_ = 0;
        };
        using iterator = Iterator;
        using const_iterator = Iterator;

        std::size_t size() const noexcept { return records_.size(); }
        bool empty() const noexcept { return records_.empty(); }
        Word operator[](std::size_t index) const;
        Word back() const { return (*this)[size() - 1]; }
        Iterator begin() const { return {this, 0}; }
        Iterator end() const { return {this, size()}; }

        bool operator==(const std::vector<Word>& words) const;

    private:
        friend class JapaneseTokenizer;

        struct Record {
            std::uint64_t surfaceEnd = 0;  // into surfaces_; the word starts where the one before ends
            std::uint32_t featureOffset = 0;  // of a dictionary word
            std::uint8_t charType = 0;
            bool isUnknown = false;
        };

        explicit Words(std::shared_ptr<const JapaneseMecabDictionary> dictionary);
        void append(std::string_view surface, std::uint32_t featureOffset, std::uint8_t charType, bool isUnknown);
        void clear() noexcept;

        std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
        std::string surfaces_;
        std::vector<Record> records_;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    const JapaneseMecabDictionary& dictionary() const noexcept { return *dictionary_; }

    // The words of the cheapest path, in text order; empty for an empty or
    // all-whitespace text and for one whose end no path reaches. Never fails.
    Words tokenize(std::string_view text) const;
    // The same; `latticeNodes` receives how many nodes the lattice held
    // (the beginning node included), a measure of the work done.
    Words tokenize(std::string_view text, std::size_t& latticeNodes) const;

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

}  // namespace velora
