// What the spoken-to-written parsers share for their word tables: a hash map
// looked up by string_view, and joining a run of words with single spaces.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace text_processing::itn::en {

struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
};

template <class Value>
using WordTable = std::unordered_map<std::string, Value, WordHash, std::equal_to<>>;

template <class Value>
std::optional<Value> find_word(const WordTable<Value>& table, std::string_view word) {
    const auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// words[from, to) joined with single spaces.
inline std::string join_words(std::span<const std::string_view> words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text.push_back(' ');
        text.append(words[i]);
    }
    return text;
}

// Whether `text` holds `word` with a space on either side (never as its
// first or last word), ASCII letters compared without case. A quick test
// that spares most spans of a sentence from being lower-cased and split.
inline bool holds_inner_word(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
        const std::size_t end = at + 1 + word.size();
        if (end >= text.size() || text[end] != ' ') continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) {
            const char c = text[at + 1 + i];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[i];
        }
        if (same) return true;
    }
    return false;
}

}  // namespace text_processing::itn::en
