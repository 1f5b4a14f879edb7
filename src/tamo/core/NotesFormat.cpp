/*
 * Turns a call's turns into the text the notes model reads, and holds the grammar its answer must
 * follow. The text has one line per turn; whole lines are dropped from the end until it fits a
 * budget counted in graphemes, what a reader sees as one character. The length is kept as a
 * running sum beside the lines, so the joined text is built once, after the cutting is done.
 */
#include "tamo/core/NotesFormat.h"

#include "tamo/core/Library.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace tamo {

namespace {

// Steps from boundary to boundary until the finder returns -1, so empty text gives 0 and an "e"
// followed by a combining accent gives 1.
std::int64_t graphemeCount(const std::string& text) {
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::int64_t count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

// Kept byte for byte: the sampler compiles exactly this text.
const std::string_view NotesFormat::grammar = R"GBNF(root ::= "{" ws "\"title\":" ws string "," ws "\"summary\":" ws strings "," ws "\"decisions\":" ws strings "," ws "\"actions\":" ws actions "," ws "\"names\":" ws names ws "}"
strings ::= "[" ws ( string ( "," ws string )* )? ws "]"
actions ::= "[" ws ( action ( "," ws action )* )? ws "]"
action ::= "{" ws "\"owner\":" ws string "," ws "\"task\":" ws string ws "}"
names ::= "[" ws ( guess ( "," ws guess )* )? ws "]"
guess ::= "{" ws "\"speaker\":" ws string "," ws "\"name\":" ws ( string | "null" ) "," ws "\"evidence\":" ws string ws "}"
string ::= "\"" ( [^"\\\x7F\x00-\x1F] | "\\" ( ["\\/bfnrt] | "u" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] ) )* "\""
ws ::= [ \t\n]{0,8})GBNF";

std::string NotesFormat::transcript(const std::vector<Meeting::Turn>& turns,
                                    const std::function<std::string(const std::string&)>& names, std::int64_t budget) {
    std::vector<std::string> lines;
    lines.reserve(turns.size());
    // Line feeds break graphemes on both sides except after a carriage
    // return, so the text's length is the lines' lengths plus the joins.
    std::int64_t length = 0;
    // Joins that add nothing, because "\r\n" is a single grapheme: lines of 10 and 12 join to 23,
    // or to 22 when the first ends in a carriage return.
    std::int64_t mergedJoins = 0;
    for (const Meeting::Turn& turn : turns) {
        std::string line = "[";
        line += Library::clock(turn.start);
        line += "] ";
        line += names(turn.speaker);
        line += ": ";
        line += turn.text;
        lines.push_back(std::move(line));
        length += graphemeCount(lines.back());
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) mergedJoins += lines[i].ends_with('\r') ? 1 : 0;
    auto total = [&] {
        return lines.empty() ? 0 : length + static_cast<std::int64_t>(lines.size()) - 1 - mergedJoins;
    };
    // Stops at one line, so a first turn longer than the budget is still returned whole.
    while (total() > budget && lines.size() >= 2) {
        length -= graphemeCount(lines.back());
        lines.pop_back();
        // The new last line has no join after it any more, so its merged join must leave the count
        // too.
        if (lines.back().ends_with('\r')) --mergedJoins;
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace tamo
