// Words the LuxTTS lexicon lacks and letter spelling.
#include "velora/tts/luxtts/LuxTtsG2p.h"
#include "velora/tts/luxtts/LuxTtsText.h"

#include "platform/text/Unicode.h"

#include <algorithm>

namespace velora {

namespace {

constexpr std::string_view luxWordsPrimary = "\u02c8";
constexpr std::string_view luxWordsSecondary = "\u02cc";

std::string luxWordsStraightApostrophes(std::string_view word) {
    std::string result;
    result.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word.compare(i, 3, "\u2019") == 0) {
            result += '\'';
            i += 2;
        } else {
            result += word[i];
        }
    }
    return result;
}

bool luxWordsEndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    const std::string straight = luxWordsStraightApostrophes(word);
    if (const auto found = entries.find(LuxTtsText::key(straight)); found != entries.end()) return &found->second;
    if (const auto found = entries.find(LuxTtsText::key(LuxTtsText::lower(straight))); found != entries.end()) {
        return &found->second;
    }
    return nullptr;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    const std::string w = LuxTtsText::key(luxWordsStraightApostrophes(LuxTtsText::lower(word)));
    for (const std::string_view suffix : {std::string_view("'s"), std::string_view("s'")}) {
        if (luxWordsEndsWith(w, suffix)) {
            if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 2))) return suffixS(row->mid);
        }
    }
    if (luxWordsEndsWith(w, "s")) {
        if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 1))) return suffixS(row->mid);
    }
    if (platform::text::characterCount(word) > 1 && platform::text::canonicallyEqual(LuxTtsText::upper(word), word) &&
        word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    const auto parts = camelParts(word);
    if (parts.size() < 2) return spellLetters(word);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string pronunciation;
        if (platform::text::characterCount(part) == 1 && LuxTtsText::isLetter(part)) {
            const auto name = letters.find(LuxTtsText::key(LuxTtsText::lower(part)));
            pronunciation = letterNameWithStress(name == letters.end() ? "" : name->second, luxWordsPrimary);
        } else if (const Row* row = lookup(part)) {
            pronunciation = row->mid;
        } else {
            pronunciation = oovPron(part);
        }
        if (i > 0) joined += ' ';
        joined += pronunciation;
    }
    return joined;
}

std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty()) return std::string(pronunciation);
    const auto characters = LuxTtsText::characters(pronunciation);
    const std::string last = LuxTtsText::key(characters.back());
    if (sibilant().count(last)) return std::string(pronunciation) + "\u026az";
    if (voiceless().count(last)) return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    std::vector<std::string> found;
    for (const auto& character : LuxTtsText::characters(LuxTtsText::lower(word))) {
        if (LuxTtsText::isLetter(character)) found.push_back(character);
    }
    std::string spelled;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto name = letters.find(LuxTtsText::key(found[i]));
        spelled += letterNameWithStress(name == letters.end() ? "" : name->second,
                                        i + 1 == found.size() ? luxWordsPrimary : luxWordsSecondary);
    }
    return spelled;
}

std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::vector<std::string> kept;
    for (const auto& character : LuxTtsText::characters(name)) {
        if (!stressMarks().count(LuxTtsText::key(character))) kept.push_back(character);
    }
    const auto vowel = std::find_if(kept.begin(), kept.end(), [](const std::string& character) {
        return vowelScalars().count(LuxTtsText::key(character)) > 0;
    });
    std::string result;
    if (vowel == kept.end()) result += mark;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it == vowel) result += mark;
        result += *it;
    }
    return result;
}

std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const auto characters = LuxTtsText::characters(word);
    const std::size_t n = characters.size();
    const auto lowerOrApostrophe = [&characters](std::size_t i) {
        return characters[i] == "'" || LuxTtsText::isLower(characters[i]);
    };
    std::vector<std::string> parts;
    std::string current;
    std::size_t i = 0;
    while (i < n) {
        if (LuxTtsText::isUpper(characters[i])) {
            std::size_t j = i;
            while (j < n && LuxTtsText::isUpper(characters[j])) ++j;
            std::string run;
            for (std::size_t k = i; k < j; ++k) run += characters[k];
            if (j == n) {
                parts.push_back(run);
                break;
            }
            if (lowerOrApostrophe(j)) {
                if (j - i > 1) parts.push_back(run.substr(0, run.size() - characters[j - 1].size()));
                current = characters[j - 1];
            } else {
                parts.push_back(run);
            }
            i = j;
            continue;
        }
        current += characters[i++];
        while (i < n && lowerOrApostrophe(i)) current += characters[i++];
        parts.push_back(current);
        current.clear();
    }
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

}  // namespace velora
