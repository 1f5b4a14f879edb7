/*
 * Builds one fixed symbol table by concatenating the pad, punctuation, letter and IPA strings,
 * then turns text into positions in that table. The reverse map is derived from the table, and
 * encoding looks up each character of the text in that map. Both tables are built on first use and
 * kept for the life of the process.
 */
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include "platform/text/Unicode.h"

namespace velora::StyleTTS2TextCleaner {

namespace {

void appendCharacters(std::vector<std::string>& table, std::string_view text) {
    for (auto& character : platform::text::graphemeClusters(text)) table.push_back(std::move(character));
}

}  // namespace

const std::vector<std::string>& symbols() {
    // The append order defines the ids, so reordering or inserting symbols shifts later ones: 'h'
    // is 1 pad + 16 punctuation + 26 capitals + 7 = 50.
    static const std::vector<std::string> table = [] {
        std::vector<std::string> all;
        appendCharacters(all, padSymbol);
        appendCharacters(all, punctuation);
        appendCharacters(all, letters);
        appendCharacters(all, ipaLetters);
        return all;
    }();
    return table;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
    // Keys in composed form, so that any canonically equivalent spelling finds its symbol.
    static const std::unordered_map<std::string, std::int32_t> map = [] {
        std::unordered_map<std::string, std::int32_t> entries;
        const auto& table = symbols();
        for (std::size_t i = 0; i < table.size(); ++i) {
            entries[platform::text::normalizeNFC(table[i])] = static_cast<std::int32_t>(i);
        }
        return entries;
    }();
    return map;
}

std::size_t vocabularySize() { return symbols().size(); }

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
    const auto characters = platform::text::graphemeClusters(text);
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + (prependPad ? 1 : 0));
    // Id 0 is the pad symbol, the first table entry.
    if (prependPad) ids.push_back(0);
    const auto& map = dictionary();
    for (const auto& character : characters) {
        if (auto found = map.find(platform::text::normalizeNFC(character)); found != map.end()) {
            ids.push_back(found->second);
        }
    }
    return ids;
}

}  // namespace velora::StyleTTS2TextCleaner
