// Held-out sentence tables: a grammar's reading of each row is compared with
// the readings its writer listed before the grammar ran. Rows the grammar
// still reads wrong are named and checked to stay wrong, so a fix shows.
#pragma once

#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst::held_out {

// The reading a path of the C interface gave, or "(no reading)" when it
// gave none.
inline std::string pathReading(char* result) {
    if (result == nullptr) return "(no reading)";
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

// The grammar's reading of a text, or "(no reading)" when it gives none.
inline std::string spoken(const char* written, const char* language) {
    return pathReading(nemo_tn_fst(written, language));
}

// The English grammar as a path of the shape the written paths have.
inline char* englishGrammarReading(const char* written) { return nemo_tn_fst(written, "en"); }

// Runs of white space count as one space; none at either end.
inline std::string spacedOnce(const std::string& text) {
    std::string spaced;
    for (const char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (space && (spaced.empty() || spaced.back() == ' ')) continue;
        spaced.push_back(space ? ' ' : c);
    }
    if (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
    return spaced;
}

// Whether a reading equals one of the listed ones, white space aside.
template <typename Readings>
bool isOneOf(const std::string& said, const Readings& readings) {
    const std::string spaced = spacedOnce(said);
    return std::any_of(std::begin(readings), std::end(readings),
                       [&](const auto& reading) { return spacedOnce(std::string(reading)) == spaced; });
}

// A row reads right unless `knownWrong` names it; then it must stay wrong.
inline void expectRow(const std::string& id, const std::string& written, const std::string& said, bool right,
                      const std::string& expected, const std::set<std::string>& knownWrong) {
    if (knownWrong.count(id) != 0) {
        EXPECT_FALSE(right) << id << " now reads right; take it off the list of rows still read wrong";
    } else {
        EXPECT_TRUE(right) << id << ": " << written << "\n  read as:  " << said << "\n  expected: " << expected;
    }
}

// A row of a held-out table: its id, the written text and the readings its
// writer accepts, the most natural first.
struct Row {
    const char* id;
    const char* written;
    std::vector<const char*> readings;
};

// Brings the words a language writes two ways that are said alike to one
// spelling, so a reading and the writer's are compared in it.
using SpellingFold = std::string (*)(std::string);

// Hindi writes some words two ways that are said alike: पाँच and पांच,
// हज़ार and हजार, रुपये and रुपए, पंद्रह and पन्द्रह.
inline std::string hindiSpelling(std::string text) {
    const std::pair<const char*, const char*> variants[] = {
        {"पांच", "पाँच"}, {"हजार", "हज़ार"}, {"रुपए", "रुपये"}, {"पन्द्रह", "पंद्रह"}};
    for (const auto& [other, chosen] : variants) {
        const std::string from(other);
        const std::string to(chosen);
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

template <std::size_t N>
void expectRows(const char* language, const Row (&rows)[N], const std::set<std::string>& knownWrong,
                SpellingFold fold = nullptr) {
    const auto folded = [fold](std::string text) { return fold == nullptr ? text : fold(std::move(text)); };
    for (const auto& row : rows) {
        const std::string said = spoken(row.written, language);
        std::vector<std::string> readings;
        for (const char* reading : row.readings) readings.push_back(folded(reading));
        expectRow(row.id, row.written, said, isOneOf(folded(said), readings), row.readings.front(), knownWrong);
    }
}

// The same for a path other than a grammar: the written sentence path or
// dictation, or a grammar through a function of the same shape.

template <std::size_t N>
void expectPathRows(const Row (&rows)[N], const std::set<std::string>& knownWrong, char* (*normalise)(const char*)) {
    for (const auto& row : rows) {
        const std::string said = pathReading(normalise(row.written));
        expectRow(row.id, row.written, said, isOneOf(said, row.readings), row.readings.front(), knownWrong);
    }
}

// Where two readings first differ, with some text around it in both.
inline std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at > 60 ? at - 60 : 0;
    return "\n  as one text:  ..." + a.substr(from, 160) + "\n  one by one:   ..." + b.substr(from, 160);
}

// The words of a reading: its punctuation marks left out, so a stop that an
// abbreviation takes in before the next sentence's first word does not
// count, but a space lost after a comma does.
inline std::string wordsOf(const std::string& reading) {
    std::string words;
    for (const char c : reading) {
        if (std::ispunct(static_cast<unsigned char>(c)) == 0) words.push_back(c);
    }
    return spacedOnce(words);
}

// A text holding a table's sentences one after another reads in the words of
// the sentences read alone: in the given order, reversed, and every other one
// first, so each sentence meets other neighbours.
template <std::size_t N>
void expectTextReadsAsItsSentences(const char* language, const Row (&rows)[N]) {
    std::vector<std::string> alone;
    for (const auto& row : rows) alone.push_back(wordsOf(spoken(row.written, language)));
    std::vector<std::size_t> given(N);
    for (std::size_t i = 0; i < N; ++i) given[i] = i;
    std::vector<std::size_t> reversed(given.rbegin(), given.rend());
    std::vector<std::size_t> interleaved;
    for (std::size_t start : {std::size_t{0}, std::size_t{1}}) {
        for (std::size_t i = start; i < N; i += 2) interleaved.push_back(i);
    }
    for (const auto* order : {&given, &reversed, &interleaved}) {
        std::string text;
        std::string expected;
        for (const std::size_t i : *order) {
            if (!text.empty()) text += ' ';
            text += rows[i].written;
            if (!expected.empty() && !alone[i].empty()) expected += ' ';
            expected += alone[i];
        }
        const std::string said = wordsOf(spoken(text.c_str(), language));
        EXPECT_EQ(said, expected) << language << firstDifference(said, expected);
    }
}

}  // namespace text_processing::fst::held_out
