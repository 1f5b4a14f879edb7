// The LuxTTS converter's entry: normalised text to raw tokens, compounds and
// clauses, punctuation to clause marks, breaks and spoken literals.
#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"
#include "velora/tts/luxtts/LuxTtsG2p.h"

#include "platform/text/TextLines.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

namespace velora {

namespace {

using platform::text::GeneralCategory;

constexpr const char* luxTextDot = "d\u02c8\u0251\u02d0t";
constexpr const char* luxTextBang = "\u02c8\u025bkskl\u0259m\u02cce\u026a\u0283\u0259n";

bool luxTextLineSpace(char32_t c) {
    const auto category = platform::text::generalCategory(c);
    return category == GeneralCategory::Zs || category == GeneralCategory::Zl || category == GeneralCategory::Zp ||
           (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

bool luxTextAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool luxTextLetterClass(char32_t c) { return platform::text::isLetterOrMark(c); }

bool luxTextDigit(char32_t c) { return platform::text::isDecimalDigit(c); }

char32_t luxTextFirst(const std::string& text) {
    const auto scalars = platform::text::unicodeScalars(text);
    return scalars.empty() ? 0 : scalars.front();
}

struct LuxTextEntry {
    std::optional<LuxTtsG2p::Item> item;
    std::string punct;
    std::size_t start = 0;
    std::size_t end = 0;
};

bool luxTextCapitalInitial(const LuxTtsG2p::RawToken& token) {
    return token.text.size() == 1 && token.text[0] >= 'A' && token.text[0] <= 'Z';
}

// "U.S.", "E.U.", "U.S.A.": two or more capitals, each with its point right
// after it. `letters` is empty when the tokens from `at` are no initials;
// `runEnd` is the index after the capitals and points walked either way.
struct LuxTextInitials {
    std::string letters;
    std::size_t lastPoint = 0;
    std::size_t runEnd = 0;
};

LuxTextInitials luxTextDottedInitials(const std::vector<LuxTtsG2p::RawToken>& tokens, std::size_t at) {
    LuxTextInitials initials;
    std::size_t end = tokens[at].start;
    while (at + 1 < tokens.size() && luxTextCapitalInitial(tokens[at]) && tokens[at].start == end &&
           tokens[at + 1].text == "." && tokens[at + 1].start == tokens[at].end) {
        initials.letters += tokens[at].text;
        end = tokens[at + 1].end;
        at += 2;
    }
    initials.runEnd = at;
    initials.lastPoint = at - 1;
    // A letter right after the last point makes it part of something else ("U.S.x").
    if (initials.letters.size() < 2 ||
        (at < tokens.size() && tokens[at].start == end && luxTextLetterClass(luxTextFirst(tokens[at].text)))) {
        initials.letters.clear();
    }
    return initials;
}

// Whether the last point of dotted initials is theirs alone: the sentence
// goes on after it (a lower-case word, a digit or a mark follows). Before a
// capital or at the end of the text it also ends the sentence and is kept.
bool luxTextInitialsKeepTheirPoint(const std::vector<LuxTtsG2p::RawToken>& tokens, std::size_t lastPoint) {
    if (lastPoint + 1 >= tokens.size()) return false;
    const char32_t next = luxTextFirst(tokens[lastPoint + 1].text);
    return !(next >= U'A' && next <= U'Z');
}

std::vector<LuxTextEntry> luxTextEntries(const std::vector<LuxTtsG2p::RawToken>& tokens, const LuxTtsG2p& g2p) {
    std::vector<LuxTextEntry> entries;
    // Whether tokens[at] is a hyphen right after `end` and followed at once by a letter-class token.
    const auto joinsAt = [&tokens](std::size_t at, std::size_t end) {
        return at + 1 < tokens.size() && tokens[at].text == "-" && tokens[at].start == end &&
               tokens[at + 1].start == tokens[at].end && luxTextLetterClass(luxTextFirst(tokens[at + 1].text));
    };
    // A run of capitals and points that are no initials holds none from any
    // of its later capitals either (the run ends in the same place): each is
    // walked once, not once for every capital in it.
    std::size_t noInitialsBefore = 0;
    for (std::size_t i = 0; i < tokens.size();) {
        const auto& token = tokens[i];
        const char32_t first = luxTextFirst(token.text);
        // Dotted initials are said as letter names, not as a web address's dots.
        if (i >= noInitialsBefore) {
            const auto initials = luxTextDottedInitials(tokens, i);
            if (!initials.letters.empty()) {
                const std::size_t lastPoint = initials.lastPoint;
                const bool pointIsTheirs = luxTextInitialsKeepTheirPoint(tokens, lastPoint);
                const std::size_t end = pointIsTheirs ? tokens[lastPoint].end : tokens[lastPoint].start;
                entries.push_back({LuxTtsG2p::Item::literal(g2p.spellLetters(initials.letters)), {}, token.start, end});
                i = pointIsTheirs ? lastPoint + 1 : lastPoint;
                continue;
            }
            noInitialsBefore = initials.runEnd;
        }
        if (!luxTextLetterClass(first) && !luxTextDigit(first)) {
            entries.push_back({std::nullopt, token.text, token.start, token.end});
            ++i;
            continue;
        }
        if (luxTextLetterClass(first) && joinsAt(i + 1, token.end)) {
            std::vector<std::string> parts{token.text};
            std::size_t end = token.end;
            std::size_t next = i + 1;
            while (joinsAt(next, end)) {
                parts.push_back(tokens[next + 1].text);
                end = tokens[next + 1].end;
                next += 2;
            }
            entries.push_back({LuxTtsG2p::Item::hyph(std::move(parts)), {}, token.start, end});
            i = next;
            continue;
        }
        entries.push_back({LuxTtsG2p::Item::word(token.text), {}, token.start, token.end});
        ++i;
    }
    return entries;
}

// A long text is read a piece at a time, so the tokens and clauses held stay
// bounded whatever the text's length. A piece ends after a sentence's stop
// before a capital, else after a clause's mark: the reading does not look
// across such a place, so the pieces give the whole text's phonemes. Only a
// clause longer than a piece is read in two, cut after white space, or, with
// none, between whole characters outside a word or number.
constexpr std::size_t luxTextPieceLimit = 16 * 1024;

bool luxTextWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' ||
           (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool luxTextBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t luxTextPieceLength(std::string_view text) {
    if (text.size() <= luxTextPieceLimit) return text.size();
    std::size_t afterClause = 0;
    std::size_t afterBlank = 0;
    for (std::size_t at = luxTextPieceLimit; at > 1; --at) {
        if (luxTextBlank(text[at]) || !luxTextBlank(text[at - 1])) continue;
        std::size_t mark = at - 1;
        while (mark > 0 && luxTextBlank(text[mark])) --mark;
        const bool sentence = (text[mark] == '.' || text[mark] == '!' || text[mark] == '?') && text[at] >= 'A' && text[at] <= 'Z';
        if (sentence) return at;
        if (afterClause == 0 && (text[mark] == ',' || text[mark] == ';' || text[mark] == ':')) afterClause = at;
        if (afterBlank == 0) afterBlank = at;
    }
    if (afterClause != 0) return afterClause;
    if (afterBlank != 0) return afterBlank;
    std::size_t at = luxTextPieceLimit;
    while (at > 1 && luxTextWordByte(text[at]) && luxTextWordByte(text[at - 1])) --at;
    // One word as long as the piece: cut before a whole character.
    if (at <= 1) {
        at = luxTextPieceLimit;
        while (at > 1 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    }
    return at;
}

}  // namespace

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    std::vector<RawToken> tokens;
    for (std::size_t i = 0; i < scalars.size();) {
        const char32_t c = scalars[i];
        if (luxTextLineSpace(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (luxTextAsciiLetter(c)) {
            while (end < scalars.size() && (luxTextAsciiLetter(scalars[end]) || scalars[end] == U'\'')) ++end;
        } else if (luxTextDigit(c)) {
            while (end < scalars.size() && luxTextDigit(scalars[end])) ++end;
        }
        tokens.push_back({platform::text::utf8FromScalars(std::u32string_view(scalars).substr(i, end - i)), i, end});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemizePiece(std::string_view text, bool& inClause) const {
    const auto entries = luxTextEntries(rawTokens(text), *this);
    std::vector<Item> clause;
    std::vector<bool> breakBefore;
    bool pendingBreak = false;
    std::string output;
    // A clause the piece before left open goes on here: its last word and
    // this piece's first stand apart as two words of one clause would.
    const bool continuesClause = inClause;
    inClause = false;
    const auto flush = [&] {
        inClause = false;
        if (!clause.empty()) {
            std::string joined;
            for (const auto& pronunciation : phonemizeClause(clause, true, breakBefore)) {
                if (pronunciation.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += pronunciation;
            }
            if (continuesClause && output.empty() && !joined.empty()) output += ' ';
            output += joined;
            inClause = !joined.empty();
        }
        clause.clear();
        breakBefore.clear();
        pendingBreak = false;
    };
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const auto& entry = entries[e];
        if (entry.item) {
            clause.push_back(*entry.item);
            breakBefore.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        const std::string p = entry.punct == "\u2014" || entry.punct == "\u2013" ? ";" : entry.punct;
        const bool attached = e > 0 && e + 1 < entries.size() && entries[e - 1].end == entry.start &&
                              entries[e + 1].start == entry.end;
        if (attached && (p == "." || p == "!")) {
            clause.push_back(Item::literal(p == "." ? luxTextDot : luxTextBang));
            breakBefore.push_back(false);
        } else if (attached && p == ",") {
            // A comma inside a token ("a,b") is not read.
        } else if (attached && p == "?") {
            // No mark is written, so a space keeps the next clause's first word apart.
            flush();
            output += ' ';
            inClause = false;
        } else if (clausePunct().count(p)) {
            flush();
            output += p;
            if (p == "," || p == ";" || p == ":") output += " ";
            inClause = false;
        } else if (p == "\u2026") {
            flush();
            output += ' ';
            inClause = false;
        } else if (p == "\"" || p == "'" || p == "(" || p == ")" || p == "[" || p == "]" || p == "\u00ab" ||
                   p == "\u00bb") {
            if (!clause.empty()) pendingBreak = true;
        }
    }
    flush();
    return output;
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    std::string output;
    bool inClause = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = luxTextPieceLength(text.substr(at));
        for (const char c : phonemizePiece(text.substr(at, length), inClause)) {
            if (c == ' ' && !output.empty() && output.back() == ' ') continue;
            output += c;
        }
        at += length;
        // One word longer than a piece goes on as the same word.
        if (at < text.size() && luxTextWordByte(text[at - 1]) && luxTextWordByte(text[at])) inClause = false;
    }
    return platform::text::trimming(output, platform::text::TrimSet::spaceSeparatorsAndTab);
}

}  // namespace velora
