/*
 * Scans C++ sources as plain text for rows that begin with string literals, and shuffles the
 * sentences found into paragraphs for a benchmark. tableSentences passes each .cpp file of a
 * folder to collectRows, which tries every opening brace as the start of a row. The reading
 * helpers share one position in the source, each going on where the last stopped. The constructor
 * then draws from the sentences and fills lines_ and sentences_ side by side.
 */
#include "ProseText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tn_fst_bench {
namespace {

std::string fileText(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty and so yields no rows.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The C++ string literal at `pos` (its opening quote) decoded, with `pos`
// moved past its closing quote; false when none starts there.
bool readLiteral(const std::string& source, std::size_t& pos, std::string& value) {
    if (pos >= source.size() || source[pos] != '"') return false;
    for (++pos; pos < source.size() && source[pos] != '"'; ++pos) {
        if (source[pos] != '\\' || pos + 1 >= source.size()) {
            value.push_back(source[pos]);
            continue;
        }
        const char escaped = source[++pos];
        if (escaped == 'x') {
            // As in C++, \x takes every hex digit that follows: "\xC3" gives 12 * 16 + 3 = 195. A
            // table therefore closes the literal before a letter such as c, and readJoinedLiterals
            // puts the pieces together.
            int byte = 0;
            while (pos + 1 < source.size() && hexValue(source[pos + 1]) >= 0) byte = byte * 16 + hexValue(source[++pos]);
            value.push_back(static_cast<char>(byte));
        } else if (escaped == 'n') {
            value.push_back('\n');
        } else {
            value.push_back(escaped);
        }
    }
    // The source ended before the closing quote; value may already hold part of the text.
    if (pos >= source.size()) return false;
    ++pos;
    return true;
}

void skipSpace(const std::string& source, std::size_t& pos) {
    while (pos < source.size() && std::isspace(static_cast<unsigned char>(source[pos])) != 0) ++pos;
}

// Adjacent literals ("ab" "cd") as one string.
bool readJoinedLiterals(const std::string& source, std::size_t& pos, std::string& value) {
    if (!readLiteral(source, pos, value)) return false;
    for (;;) {
        // Looks ahead with a copy, so pos stays right behind the last literal when no other
        // follows.
        std::size_t next = pos;
        skipSpace(source, next);
        if (next >= source.size() || source[next] != '"') return true;
        pos = next;
        if (!readLiteral(source, pos, value)) return false;
    }
}

// Whether a row's name marks a written sentence of `language`: the code
// alone ("de"), or as a part of a dashed name ("f3-de-07", "fde-3"); rows
// of spoken input ("en-d-01") are left out.
bool namesWrittenRow(const std::string& name, const std::string& language) {
    if (name == language) return true;
    std::vector<std::string> parts;
    std::stringstream stream(name);
    for (std::string part; std::getline(stream, part, '-');) parts.push_back(part);
    // A name without a dash counts only when it is the code itself, so "fde" alone is refused.
    if (parts.size() < 2 || std::find(parts.begin(), parts.end(), "d") != parts.end()) return false;
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return part == language || part == "f" + language;
    });
}

// Rows of the form {"name", "written" ...
void collectRows(const std::string& source, const std::string& language, std::set<std::string>& sentences) {
    // The search goes on just after this brace, not after the row, so in {{"de", "..."}} the outer
    // brace fails and the inner one is still tried.
    for (std::size_t brace = source.find('{'); brace != std::string::npos; brace = source.find('{', brace + 1)) {
        std::size_t pos = brace + 1;
        skipSpace(source, pos);
        std::string name;
        if (!readLiteral(source, pos, name)) continue;
        skipSpace(source, pos);
        if (pos >= source.size() || source[pos] != ',') continue;
        ++pos;
        skipSpace(source, pos);
        std::string written;
        if (!namesWrittenRow(name, language) || !readJoinedLiterals(source, pos, written)) continue;
        // The set drops repeated sentences. One with a line break would split its paragraph over
        // two lines.
        if (!written.empty() && written.find('\n') == std::string::npos) sentences.insert(written);
    }
}

}  // namespace

std::string ProseText::tableFolder() {
    const char* chosen = std::getenv("TAMO_SENTENCE_TABLES");
    // A variable set to nothing counts as unset; the fallback is the macro of the same name.
    return chosen != nullptr && *chosen != '\0' ? chosen : TAMO_SENTENCE_TABLES;
}

std::vector<std::string> ProseText::tableSentences(const std::string& tableFolder, const std::string& language) {
    std::set<std::string> sentences;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives no entries instead of throwing,
    // and the check below reports it.
    for (const auto& entry : std::filesystem::directory_iterator(tableFolder, error)) {
        if (entry.path().extension() == ".cpp") collectRows(fileText(entry.path()), language, sentences);
    }
    if (sentences.empty()) {
        throw std::runtime_error("no sentence of language '" + language + "' in the tables of " + tableFolder);
    }
    // The set's sorted order makes the list independent of the order in which the folder is read,
    // which the repeatable shuffle needs.
    return {sentences.begin(), sentences.end()};
}

ProseText::ProseText(const std::vector<std::string>& sentences, std::size_t size, const std::string& separator) {
    // The fixed seed makes equal arguments give equal text.
    std::mt19937 random(20261215);
    std::vector<std::string> order;
    std::size_t next = 0;
    for (std::size_t total = 0; total < size;) {
        const std::size_t count = 3 + random() % 4;
        std::string line;
        for (std::size_t i = 0; i < count; ++i) {
            // True at the first sentence as well, since both are 0. The list may run out inside a
            // paragraph, which then goes on from a new shuffle. sentences must not be empty, or
            // order[next] would have nothing to read.
            if (next == order.size()) {
                order = sentences;
                std::shuffle(order.begin(), order.end(), random);
                next = 0;
            }
            if (i > 0) line += separator;
            line += order[next];
            sentences_.push_back(order[next++]);
        }
        // The added 1 is the line break text() writes after each line, so total equals the size of
        // its result.
        total += line.size() + 1;
        lines_.push_back(std::move(line));
    }
}

std::string ProseText::text() const {
    std::string text;
    for (const auto& line : lines_) text.append(line).append("\n");
    return text;
}

}  // namespace tn_fst_bench
