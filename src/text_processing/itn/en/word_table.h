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

}  // namespace text_processing::itn::en
