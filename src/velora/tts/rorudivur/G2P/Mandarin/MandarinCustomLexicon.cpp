/*
 * Builds a checked word-to-tokens map from lexicon text and finds the longest entry at a position
 * in a character list. load maps the file and hands its text to parse, which cuts lines into a
 * word and token texts; the TokenTexts constructor checks and converts these, and the Entries
 * constructor stores them and measures the longest word. longestMatch relies on that measure, so
 * each path that fills a lexicon ends in the Entries constructor.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinCustomLexicon.h"

#include "platform/fs/MappedFile.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBopomofoMap.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <algorithm>
#include <set>

namespace velora {
namespace {

using Token = MandarinCustomLexicon::Token;

RorudiVurError lexiconError(const std::string& message) {
    return RorudiVurError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Every character an "@" token may hold: the symbol tables, tone digits and punctuation.
const std::set<std::string>& allowedSymbols() {
    // Built once by cutting the tables into grapheme clusters, the same unit symbolToken checks,
    // so a symbol added to MandarinBopomofoMap is accepted here without a change.
    static const std::set<std::string> symbols = [] {
        std::set<std::string> set;
        const auto addCharacters = [&set](std::string_view text) {
            for (auto& character : platform::text::graphemeClusters(text)) set.insert(std::move(character));
        };
        for (const auto& entry : MandarinBopomofoMap::initialMap()) addCharacters(entry.second);
        for (const auto& entry : MandarinBopomofoMap::finalMap()) addCharacters(entry.second);
        addCharacters("12345");
        for (const auto& mark : MandarinBopomofoMap::allowedPunctuation()) addCharacters(mark);
        return set;
    }();
    return symbols;
}

// Checks each cluster separately and not their order or combination: "@ㄏㄤ2" passes as three known
// symbols, and so would the same three reversed.
Token symbolToken(const std::string& word, std::string_view symbols) {
    if (symbols.empty()) throw lexiconError("'" + word + "' has a bare '@' token");
    for (const std::string& character : platform::text::graphemeClusters(symbols)) {
        if (!allowedSymbols().contains(character))
            throw lexiconError("'" + word + "' bopomofo token contains char '" + character +
                               "' that is not in the v1.1-zh vocab");
    }
    return Token::bopomofo(std::string(symbols));
}

Token pinyinToken(const std::string& word, const std::string& text) {
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(text);
    if (!syllable)
        throw lexiconError("'" + word + "' has invalid pinyin token '" + text +
                           "' (expected base+tone-digit, e.g. 'zi4')");
    // Encoded only as a test, with the result dropped, so a well-formed syllable with an unknown
    // final fails when the lexicon is built and not when it is used. Erhua is false because it
    // only appends a symbol and cannot change whether the final is found.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        throw lexiconError("'" + word + "' token '" + text + "' parsed but MandarinBopomofoMap can't encode it");
    return Token::syllable(*syllable);
}

Token parsedToken(const std::string& word, const std::string& text) {
    if (text.empty()) throw lexiconError("'" + word + "' has an empty token");
    if (text.front() == '@') return symbolToken(word, std::string_view(text).substr(1));
    return pinyinToken(word, text);
}

bool isTrimmed(char32_t scalar) { return scalar == U'\t' || platform::text::isSpaceSeparator(scalar); }

// Strips both ends so that an indented "#" still starts a comment; a line of nothing but trimmed
// characters comes back empty, as the second loop stops at begin.
std::u32string trimmedLine(std::u32string line) {
    std::size_t begin = 0;
    while (begin < line.size() && isTrimmed(line[begin])) ++begin;
    std::size_t end = line.size();
    while (end > begin && isTrimmed(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

std::vector<std::string> whiteSpaceFields(const std::u32string& line) {
    std::vector<std::string> fields;
    std::u32string field;
    for (const char32_t scalar : line) {
        if (!platform::text::isWhiteSpace(scalar)) {
            field += scalar;
            continue;
        }
        // Empty fields are skipped, so a run of several spaces separates two fields just as one
        // does.
        if (!field.empty()) fields.push_back(platform::text::utf8FromScalars(field));
        field.clear();
    }
    // The last field has no white space after it to end it, so it is added here.
    if (!field.empty()) fields.push_back(platform::text::utf8FromScalars(field));
    return fields;
}

// The text's lines split at line feeds; one carriage return before each line
// feed belongs to the line end, so files written with CR LF read the same.
std::vector<std::string_view> lexiconLines(std::string_view text) {
    // The views point into the given text, which must outlive them. There is at least one line
    // even for empty text, and a text ending in a line feed gives a final empty line that parse
    // skips.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        std::size_t end = feed;
        // The test against start keeps an empty line from looking at the character before it.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = feed + 1;
    }
}

}  // namespace

// The symbols stay empty here, and bopomofo leaves the syllable at its default, so the defaulted
// comparison is decided by the kind and the one value in use.
Token Token::syllable(MandarinPinyinNormalizer::Syllable syllable) {
    Token token;
    token.kind_ = Kind::syllable;
    token.syllable_ = std::move(syllable);
    return token;
}

Token Token::bopomofo(std::string symbols) {
    Token token;
    token.kind_ = Kind::bopomofo;
    token.symbols_ = std::move(symbols);
    return token;
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    // The mapping has to live until parse returns, since the text is a view of it; the finished
    // lexicon holds its own strings.
    const platform::fs::MappedFile mapped(file);
    const std::string_view text(reinterpret_cast<const char*>(mapped.data()), mapped.size());
    if (!platform::text::isValidUTF8(text)) throw lexiconError("file is not valid UTF-8 at " + file.string());
    return parse(text);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    TokenTexts entries;
    std::size_t lineNumber = 0;
    for (const std::string_view rawLine : lexiconLines(text)) {
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's 1-based place in the file.
        ++lineNumber;
        const std::u32string line = trimmedLine(platform::text::unicodeScalars(rawLine));
        if (line.empty() || line.front() == U'#') continue;
        std::vector<std::string> fields = whiteSpaceFields(line);
        if (fields.size() < 2)
            throw lexiconError("line " + std::to_string(lineNumber) + " has no tokens: '" +
                               platform::text::utf8FromScalars(line) + "'");
        std::string word = std::move(fields.front());
        // Checked by hand because emplace would silently keep the first entry and drop the second.
        if (entries.contains(word))
            throw lexiconError("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        // Removes the moved-from word at the front, leaving just the token texts.
        fields.erase(fields.begin());
        entries.emplace(std::move(word), std::move(fields));
    }
    return MandarinCustomLexicon(entries);
}

// Parses every token into a local map before assigning, and goes through the Entries constructor
// so that maxKeyCharCount_ is set too. Words are visited in the map's byte order, so with several
// bad entries the one reported need not be the first in the file.
MandarinCustomLexicon::MandarinCustomLexicon(const TokenTexts& entries) {
    Entries tokens;
    for (const auto& [word, texts] : entries) {
        if (word.empty()) throw lexiconError("empty word");
        if (texts.empty()) throw lexiconError("'" + word + "' has no tokens");
        std::vector<Token> parsed;
        parsed.reserve(texts.size());
        for (const std::string& text : texts) parsed.push_back(parsedToken(word, text));
        tokens.emplace(word, std::move(parsed));
    }
    *this = MandarinCustomLexicon(std::move(tokens));
}

// Takes tokens as given, without the checks made for token texts. The longest length is counted in
// grapheme clusters and must cover each word, or longestMatch would never try the longer ones.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    for (const auto& entry : entries_)
        maxKeyCharCount_ = std::max(maxKeyCharCount_, platform::text::characterCount(entry.first));
}

// Tries the longest possible key first and drops one character at a time. With entries 你 and 你好
// and the characters 你, 好, 吗, the limit is min(3, 2) = 2, so 你好 matches with length 2 and 你 is not
// tried. The caller must split its text into the same clusters that the word lengths are counted
// in.
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string>& characters, std::size_t from) const {
    if (entries_.empty() || from >= characters.size()) return std::nullopt;
    const std::size_t longest = std::min(characters.size() - from, maxKeyCharCount_);
    for (std::size_t length = longest; length >= 1; --length) {
        std::string key;
        for (std::size_t i = from; i < from + length; ++i) key += characters[i];
        const auto found = entries_.find(key);
        if (found != entries_.end()) return Match{length, found->second};
    }
    return std::nullopt;
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    // Starting from other's entries is what gives them priority, as insert leaves an existing key
    // alone. The constructor then measures the longest word afresh.
    Entries combined = other.entries_;
    for (const auto& entry : entries_) combined.insert(entry);  // keeps other's entry for a shared word
    return MandarinCustomLexicon(std::move(combined));
}

}  // namespace velora
