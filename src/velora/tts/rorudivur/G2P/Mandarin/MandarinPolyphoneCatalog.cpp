/*
 * Parses a text table of character and reading pairs into index tables that are then queried by
 * character or by label number. The text goes through line splitting, trimming and a per-line
 * check, and the first bad line throws, so no half-filled catalogue results. All entries are
 * gathered before labels are numbered, because a label's number is its place in the sorted list of
 * readings.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include "platform/error/FileError.h"
#include "platform/fs/MappedFile.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <cerrno>

namespace velora {
namespace {

using PolyphoneCatalogError = MandarinPolyphoneCatalog::LoadError;

bool catalogIsTrimmed(char32_t scalar) { return scalar == U'\t' || platform::text::isSpaceSeparator(scalar); }

std::u32string catalogTrimmed(std::u32string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && catalogIsTrimmed(text[begin])) ++begin;
    // `end` stops at `begin`, so a line of blanks gives an empty string.
    std::size_t end = text.size();
    while (end > begin && catalogIsTrimmed(text[end - 1])) --end;
    return std::u32string(text.substr(begin, end - begin));
}

// Lines split at every carriage return or line feed; empty ones dropped.
std::vector<std::u32string> catalogLines(std::string_view text) {
    std::vector<std::u32string> lines;
    std::u32string line;
    for (const char32_t scalar : platform::text::unicodeScalars(text)) {
        if (scalar != U'\r' && scalar != U'\n') {
            line += scalar;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is emptied before the next line
        // starts. Between "\r" and "\n" the line is empty and is dropped.
        line.clear();
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

struct PolyphoneCatalogEntry {
    std::string character;
    std::string reading;
};

PolyphoneCatalogEntry catalogEntry(const std::u32string& line) {
    // Only a plain space or a tab ends column 1, though trimming also removes other space
    // separators. The line arrives trimmed, so the separator can't be its first character.
    const std::size_t separator = line.find_first_of(U" \t");
    const std::string text = platform::text::utf8FromScalars(line);
    if (separator == std::u32string::npos)
        throw PolyphoneCatalogError::malformed("expected '<hanzi><sep><bopomofo>', got '" + text + "'");
    const std::string character = platform::text::utf8FromScalars(std::u32string_view(line).substr(0, separator));
    if (platform::text::characterCount(character) != 1)
        throw PolyphoneCatalogError::malformed("expected single hanzi in column 1, got '" + character + "'");
    const std::u32string reading = catalogTrimmed(std::u32string_view(line).substr(separator + 1));
    if (reading.empty()) throw PolyphoneCatalogError::malformed("empty bopomofo for '" + character + "'");
    return {character, platform::text::utf8FromScalars(reading)};
}

}  // namespace

PolyphoneCatalogError PolyphoneCatalogError::malformed(std::string detail) { return LoadError(std::move(detail)); }

PolyphoneCatalogError::LoadError(std::string detail)
    : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<PolyphoneCatalogEntry> entries;
    for (const std::u32string& rawLine : catalogLines(text)) {
        const std::u32string line = catalogTrimmed(rawLine);
        if (line.empty() || line.front() == U'#') continue;
        entries.push_back(catalogEntry(line));
    }
    // Readings that are canonically equal are one label.
    std::map<std::string, std::string> readingByComposed;
    // emplace keeps the first spelling met for a composed form, so a later reading that differs
    // only in composition adds no label. The label stored is that first spelling, not the composed
    // form.
    for (const PolyphoneCatalogEntry& entry : entries)
        readingByComposed.emplace(platform::text::normalizeNFC(entry.reading), entry.reading);
    for (const auto& [composed, reading] : readingByComposed) labels_.push_back(reading);
    std::sort(labels_.begin(), labels_.end(), [](const std::string& a, const std::string& b) {
        return platform::text::compareScalarsAfterNFC(a, b) < 0;
    });
    // This map and the lookup below both use the composed form as key, so every entry finds its
    // label and at() can't throw.
    std::map<std::string, int> labelIndex;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        labelIndex.emplace(platform::text::normalizeNFC(labels_[i]), static_cast<int>(i));
    for (const PolyphoneCatalogEntry& entry : entries) {
        // A character gets its index at its first line; later lines for it only add candidates.
        if (!charIndex_.contains(entry.character)) {
            charIndex_.emplace(entry.character, static_cast<int>(chars_.size()));
            chars_.push_back(entry.character);
        }
        std::vector<int>& candidates = candidatesByChar_[entry.character];
        const int label = labelIndex.at(platform::text::normalizeNFC(entry.reading));
        if (std::find(candidates.begin(), candidates.end(), label) == candidates.end()) candidates.push_back(label);
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
    const platform::fs::MappedFile mapped(file);
    const std::string_view text(reinterpret_cast<const char*>(mapped.data()), mapped.size());
    // The check comes before parsing, since the parser decodes the bytes as UTF-8. The parser
    // copies what it keeps, so the catalogue can outlive the mapping.
    if (!platform::text::isValidUTF8(text)) throw platform::FileError(EILSEQ, "decode", file);
    return MandarinPolyphoneCatalog(text);
}

std::optional<std::vector<int>> MandarinPolyphoneCatalog::candidates(const std::string& character) const {
    const auto found = candidatesByChar_.find(character);
    if (found == candidatesByChar_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
    // Both bounds are tested before the cast, as a negative label would otherwise turn into a huge
    // index. With two labels, 0 and 1 are valid, while -1 and 2 give none.
    if (label < 0 || label >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
    const auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
    if (label.empty()) return "";
    static const std::pair<std::string_view, char> marks[] = {
        {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
    // A mark takes more than one byte in UTF-8, so it is cut by its full length. For "ㄒㄧㄥˊ" two
    // bytes go, and the digit 2 follows the nine that remain.
    for (const auto& [mark, digit] : marks)
        if (label.ends_with(mark)) return std::string(label.substr(0, label.size() - mark.size())) + digit;
    return std::string(label) + '1';
}

}  // namespace velora
